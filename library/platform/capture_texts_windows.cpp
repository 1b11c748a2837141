/*
 * Returns fixed texts; only the one for a library that cannot load varies, ending in the loader's
 * message.
 */
#include "failure_texts.h"
#include "platform/capture_texts.h"

namespace k7 {

std::string adapter_missing_text() {
    return failure::adapter_missing_windows;
}

// loader_message must not be null, as a std::string is built from it.
std::string capture_unavailable_text(const char* loader_message) {
    return failure::capture_unavailable_windows + std::string(loader_message);
}

std::string adapter_open_failed_text(const char* /*adapter*/, const char* /*reason*/) {
    return failure::adapter_open_failed_windows;
}

}  // namespace k7
