/*
 * Moves the process into a network namespace of its own, and can find out beforehand whether that
 * works here. Root tries a plain network namespace first; other users, and root refused with
 * EPERM, go through a user namespace. The probe runs the same entry in a forked child, which sends
 * its reason back over a pipe, so the parent stays where it was. Failures travel as text, and an
 * empty string means success.
 */
#include "own_namespace.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "veth.h"

namespace simrunner {

namespace {

std::string errno_text(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Without O_CREAT a missing file fails with ENOENT, which enter_as_user relies on. The text goes
// out in a single write because the kernel takes an ID map only that way.
bool write_file(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
}

const char* const enable_hint =
    "; this system does not let an ordinary user make user namespaces: enable them "
    "(sysctl kernel.unprivileged_userns_clone=1 where that setting exists, "
    "user.max_user_namespaces above 0, and where AppArmor restricts them "
    "kernel.apparmor_restrict_unprivileged_userns=0), or run as root";

// The caller becomes root of a user namespace of its own, mapped to its own user and group,
// which owns the network namespace made with it.
std::string enter_as_user() {
    // Both IDs are read before unshare: afterwards, until the maps are written, the kernel reports
    // the overflow ID in their place.
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        return errno_text("cannot make a user namespace (unshare)") + enable_hint;
    }
    // setgroups must be denied before an unprivileged process may map its group.
    if (!write_file("/proc/self/setgroups", "deny") && errno != ENOENT) {
        return errno_text("cannot deny setgroups in the user namespace") + enable_hint;
    }
    // Each map covers a single ID: for user 1000 the line is "0 1000 1", so 0 inside stands for
    // 1000 outside.
    if (!write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
        return errno_text("cannot map this user into the user namespace") + enable_hint;
    }
    return "";
}

}  // namespace

std::string enter_own_network_namespace() {
    const bool root = geteuid() == 0;
    bool entered = root && unshare(CLONE_NEWNET) == 0;
    // Only EPERM leads on to the user namespace; for root, another error is final.
    if (root && !entered && errno != EPERM) {
        return errno_text("cannot make a network namespace (unshare)");
    }
    if (!entered) {
        // Root without the capability (in a container) may still make a user namespace.
        const std::string why = enter_as_user();
        if (!why.empty()) {
            return why;
        }
    }
    try {
        // A new network namespace starts with its loopback down.
        set_link_up("lo");
    } catch (const std::runtime_error& error) {
        return std::string(error.what()) + (root ? "" : enable_hint);
    }
    return "";
}

const std::string& network_namespace_unavailable() {
    // The static initialiser runs once, so later calls return the first answer without forking
    // again.
    static const std::string reason = [] {
        int pipe_ends[2];
        if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
            return errno_text("pipe");
        }
        const pid_t child = fork();
        if (child < 0) {
            close(pipe_ends[0]);
            close(pipe_ends[1]);
            return errno_text("fork");
        }
        if (child == 0) {
            close(pipe_ends[0]);
            std::string why = enter_own_network_namespace();
            if (why.empty()) {
                try {
                    // The pair needs no removal: it goes with the namespace when the child exits.
                    add_veth_pair("k7probe0", "k7probe1");
                } catch (const std::runtime_error& error) {
                    why = error.what();
                }
            }
            // On success this writes zero bytes, and the parent sees only the end of the pipe.
            if (write(pipe_ends[1], why.data(), why.size()) < 0) {
                _exit(2);
            }
            _exit(0);
        }
        // While the parent held this end open, the read below would never report the end, and each
        // probe would run to its deadline.
        close(pipe_ends[1]);
        std::string why;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool ended = false;
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            pollfd readable{pipe_ends[0], POLLIN, 0};
            // The 100 ms limit brings the loop back to check the ten-second deadline even when the
            // child stays silent.
            if (poll(&readable, 1, 100) <= 0) {
                continue;
            }
            char chunk[512];
            const ssize_t got = read(pipe_ends[0], chunk, sizeof chunk);
            if (got > 0) {
                why.append(chunk, static_cast<std::size_t>(got));
            } else {
                ended = got == 0 || errno != EINTR;
            }
        }
        close(pipe_ends[0]);
        // Killing a stuck child first keeps the waitpid below from blocking without limit.
        if (!ended) {
            kill(child, SIGKILL);
            why = "the namespace probe did not finish";
        }
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        // A child that died before writing also leaves an empty reason, so success needs exit
        // status 0 as well.
        if (why.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
            why = "the namespace probe failed";
        }
        return why;
    }();
    return reason;
}

}  // namespace simrunner
