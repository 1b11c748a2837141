#include <net/if.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <vector>

#include "mxk7.h"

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

// Without the rights libpcap fails before it looks for the adapter, so a name that no
// network interface has would read as a matter of rights.
bool network_interface_exists(const char* adapter) {
    return if_nametoindex(adapter) != 0;
}

std::string file_name(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An interpreter or runtime that the system's programs share: rights given to it are given
// to every script of every user.
bool is_shared_interpreter(const std::string& program) {
    if (program.rfind("/usr/", 0) != 0 && program.rfind("/bin/", 0) != 0) {
        return false;  // a copy of the program's own (a virtual environment's, say)
    }
    const std::string name = file_name(program);
    for (const char* runtime : {"python", "pypy", "mono", "dotnet", "node", "perl", "ruby", "java",
                                "php", "tclsh", "lua"}) {
        if (name.rfind(runtime, 0) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string capture_rights_advice(const std::string& program, std::size_t room) {
    // The first advice that fits: the program's whole path, else its file name, else none;
    // never a path cut short.
    std::vector<std::string> advice;
    const std::string name = file_name(program);
    if (!is_shared_interpreter(program)) {
        const std::string grant =
            "; run as root, or grant the capture rights: setcap "
            "cap_net_raw,cap_net_admin=eip ";
        advice = {grant + program,
                  "; run as root, or grant the capture rights to the program " + name +
                      " (setcap cap_net_raw,cap_net_admin=eip)",
                  "; run as root, or grant the capture rights (setcap on the program)"};
    } else if (name.rfind("python", 0) == 0 || name.rfind("pypy", 0) == 0) {
        advice = {
            "; run as root, or setcap cap_net_raw,cap_net_admin=eip a copy of the "
            "interpreter (python3 -m venv --copies), not the shared " +
                program,
            "; run as root, or setcap cap_net_raw,cap_net_admin=eip a copy of the "
            "interpreter (python3 -m venv --copies), not the shared one",
            "; run as root, or setcap a copy of the interpreter (python3 -m venv "
            "--copies), not the shared one"};
    } else {
        advice = {
            "; run as root, or give this run the rights (setpriv --ambient-caps "
            "+net_raw,+net_admin), not setcap on the shared " +
                program,
            "; run as root, or give this run the rights (setpriv --ambient-caps "
            "+net_raw,+net_admin), not the shared " +
                name};
    }
    advice.push_back("; run as root");
    for (const std::string& a : advice) {
        if (a.size() <= room) {
            return a;
        }
    }
    return "";
}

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
    const bool rights = is_permission_failure(why);
    const bool no_device = rights && !network_interface_exists(adapter);
    if (no_device) {
        why = "No such device exists";  // libpcap's words for it, given the rights
    }
    std::string text = failure::adapter_open_failed_posix + std::string(adapter);
    text += why.empty() ? std::string(": libpcap gave no reason") : ": " + why;
    if (rights && !no_device) {
        // Within the caller's buffer (its last byte ends the text), so that no path is cut.
        const std::size_t room = MXK7_ERROR_SIZE - 1;
        text +=
            capture_rights_advice(running_program(), text.size() < room ? room - text.size() : 0);
    }
    return text;
}

}  // namespace k7
