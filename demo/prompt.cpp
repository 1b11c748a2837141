/*
 * Reads one trimmed answer and turns end of input into End.
 */
#include "prompt.h"

#include "console.h"

namespace demo {

std::string line() {
    std::string text;
    if (!read_line(text)) {
        throw End{};
    }
    constexpr const char* blanks = " \t\r";
    const auto first = text.find_first_not_of(blanks);
    // A blank line gives an empty answer, not End.
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

}  // namespace demo
