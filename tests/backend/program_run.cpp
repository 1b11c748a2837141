/*
 * Runs a child program with piped stdin, stdout and stderr, under a time bound. Both public
 * functions go through one routine, which forks, then feeds input and collects output in a single
 * poll loop until both output pipes close, and finally reaps the child. The bound is checked in
 * the poll loop and again while waiting for the exit, so it covers a child that closes its outputs
 * but keeps running.
 */
#include "program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace backendtest {
namespace {

using clock_type = std::chrono::steady_clock;

// Owns both ends of a pipe; -1 marks an end already closed, so an early close and the destructor
// never close the same descriptor twice. Copying is deleted for the same reason.
struct pipe_pair {
    int read_end = -1;
    int write_end = -1;
    pipe_pair() {
        int fds[2];
        // Close-on-exec keeps the original descriptors out of the executed program; the copies
        // dup2 makes onto 0, 1 and 2 do not inherit the flag.
        if (pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2 failed");
        }
        read_end = fds[0];
        write_end = fds[1];
    }
    ~pipe_pair() {
        close_read();
        close_write();
    }
    pipe_pair(const pipe_pair&) = delete;
    pipe_pair& operator=(const pipe_pair&) = delete;
    void close_read() {
        if (read_end >= 0) {
            ::close(read_end);
            read_end = -1;
        }
    }
    void close_write() {
        if (write_end >= 0) {
            ::close(write_end);
            write_end = -1;
        }
    }
};

// SIGTERM at the bound, SIGKILL five seconds later.
void enforce_bound(pid_t pid, clock_type::time_point deadline, bool& terminated,
                   clock_type::time_point& kill_deadline, program_result& result) {
    const auto now = clock_type::now();
    if (!terminated && now >= deadline) {
        result.timed_out = true;
        kill(pid, SIGTERM);
        terminated = true;
        // With a bound of 10 s, SIGTERM goes out at about 10 s and SIGKILL from about 15 s on. The
        // child is not yet reaped at either call, so the pid still belongs to it.
        kill_deadline = now + std::chrono::seconds(5);
    } else if (terminated && now >= kill_deadline) {
        kill(pid, SIGKILL);
    }
}

program_result run(const std::string& path, const std::vector<std::string>& args,
                   const std::string& input, std::chrono::milliseconds bound,
                   const std::string& kill_marker) {
    // A program that exits before reading all its input must not kill the test.
    signal(SIGPIPE, SIG_IGN);
    pipe_pair in, out, err;
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    // execv needs the closing null. The pointers borrow from path and args, and the array is built
    // before the fork so that the child need not allocate.
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        dup2(in.read_end, STDIN_FILENO);
        dup2(out.write_end, STDOUT_FILENO);
        dup2(err.write_end, STDERR_FILENO);
        execv(path.c_str(), argv.data());
        // Reached only when execv fails; _exit skips the parent's atexit handlers and buffered
        // output, which the child inherited.
        _exit(127);
    }
    // The parent must drop its copies of the child's ends: while it held a write end of out or
    // err, the reads below would never see end of file.
    in.close_read();
    out.close_write();
    err.close_write();

    program_result result;
    std::size_t written = 0;
    if (input.empty()) {
        // With nothing to send, the child sees end of file on stdin at once.
        in.close_write();
    }
    const auto deadline = clock_type::now() + bound;
    bool terminated = false;
    auto kill_deadline = deadline;
    while (out.read_end >= 0 || err.read_end >= 0) {
        pollfd fds[3];
        nfds_t count = 0;
        if (out.read_end >= 0) {
            fds[count++] = {out.read_end, POLLIN, 0};
        }
        if (err.read_end >= 0) {
            fds[count++] = {err.read_end, POLLIN, 0};
        }
        if (in.write_end >= 0) {
            fds[count++] = {in.write_end, POLLOUT, 0};
        }
        // The 50 ms timeout lets the bound be checked even when the child is silent.
        poll(fds, count, 50);
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            if (fds[i].fd == in.write_end) {
                const ssize_t n =
                    write(in.write_end, input.data() + written, input.size() - written);
                if (n > 0) {
                    written += static_cast<std::size_t>(n);
                }
                // Closing after the last byte signals end of input; a failed write, as when the
                // child has exited, drops the rest.
                if (n < 0 || written == input.size()) {
                    in.close_write();
                }
                continue;
            }
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            const bool is_out = fds[i].fd == out.read_end;
            if (n <= 0) {
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                (is_out ? out : err).close_read();
                continue;
            }
            (is_out ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            // Searches all the output so far, so a marker split across two reads is still found.
            // The loop then goes on to collect what remains in the pipes.
            if (is_out && !kill_marker.empty() && !result.killed &&
                result.out.find(kill_marker) != std::string::npos) {
                kill(pid, SIGKILL);
                result.killed = true;
            }
        }
        enforce_bound(pid, deadline, terminated, kill_deadline, result);
    }
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) {
            break;
        }
        enforce_bound(pid, deadline, terminated, kill_deadline, result);
        usleep(10000);
    }
    // -1 stands for a child ended by a signal, as after either kill.
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace

program_result run_program(const std::string& path, const std::vector<std::string>& args,
                           const std::string& input, std::chrono::milliseconds bound) {
    return run(path, args, input, bound, "");
}

program_result run_program_until(const std::string& path, const std::vector<std::string>& args,
                                 const std::string& marker, std::chrono::milliseconds bound) {
    return run(path, args, "", bound, marker);
}

}  // namespace backendtest
