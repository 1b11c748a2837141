/*
 * Builds the message naming an adapter's holder and the escaped adapter name used for its lock.
 */
#include "adapter_lock.h"

#include <cstdio>

#include "failure_texts.h"

namespace k7 {

std::string in_use_text(const std::string& adapter, long pid, const std::string& program) {
    std::string text =
        std::string(failure::adapter_in_use_head) + adapter + failure::adapter_in_use_by;
    // Zero or less means the holder is unknown, and the program name is then ignored.
    if (pid <= 0) {
        return text + "another process";
    }
    text += "process " + std::to_string(pid);
    if (!program.empty()) {
        text += " (" + program + ")";
    }
    return text;
}

std::string lock_name_part(const std::string& adapter) {
    std::string name;
    for (const char c : adapter) {
        // Unsigned, so that bytes from 0x80 up format as two hex digits.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= '0' && byte <= '9') || byte == '.' || byte == '-') {
            name += c;
        } else {
            // Underscore, two digits and the terminator: '_' itself becomes _5F.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "_%02X", byte);
            name += escaped;
        }
    }
    return name;
}

}  // namespace k7
