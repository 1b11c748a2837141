/*
 * Copies text into callers' buffers, cut to fit, with copy_error relying on copy_text's checks.
 */
#include "error_text.h"

#include <cstdio>

namespace k7 {

void copy_text(char* buffer, int size, const char* text) {
    // A negative size would become a huge limit in the cast below.
    if (buffer == nullptr || size <= 0) {
        return;
    }
    std::snprintf(buffer, static_cast<std::size_t>(size), "%s", text != nullptr ? text : "");
}

void copy_error(char* buffer, const char* text) {
    copy_text(buffer, MXK7_ERROR_SIZE, text);
}

}  // namespace k7
