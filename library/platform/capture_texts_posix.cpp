#include <unistd.h>

#include <climits>
#include <cstring>

#include "failure_texts.h"
#include "platform/capture_texts.h"

namespace k7 {

namespace {

// libpcap's words for a capture the process has no right to make, in its versions' forms.
bool is_permission_failure(const std::string& reason) {
    for (const char* words : {"ermission", "not permitted", "CAP_NET_RAW"}) {
        if (reason.find(words) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string running_program() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : "PROGRAM";
}

}  // namespace

std::string adapter_missing_text() {
    return failure::adapter_missing_posix;
}

std::string capture_unavailable_text(const char* loader_message) {
    return failure::capture_unavailable_posix + std::string(loader_message);
}

std::string adapter_open_failed_text(const char* adapter, const char* reason) {
    std::string why = reason != nullptr ? reason : "";
    // libpcap often starts with the adapter's name, which the text names already.
    const std::string named = std::string(adapter) + ": ";
    if (why.compare(0, named.size(), named) == 0) {
        why.erase(0, named.size());
    }
    std::string text = failure::adapter_open_failed_posix + std::string(adapter);
    text += why.empty() ? std::string(": libpcap gave no reason") : ": " + why;
    if (is_permission_failure(why)) {
        // The advice before the program's path, which may be long enough to be cut off.
        text +=
            "; run as root, or grant the capture rights: setcap cap_net_raw,cap_net_admin=eip " +
            running_program();
    }
    return text;
}

}  // namespace k7
