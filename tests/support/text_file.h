// The whole of a file, byte for byte ("" when it cannot be read).
#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace testsupport {

inline std::string read_text_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

}  // namespace testsupport
