#include "program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace demotest {
namespace {

using std::chrono::steady_clock;

void make_pipe(int ends[2]) {
    if (pipe2(ends, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
}

void close_fd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

int remaining_ms(steady_clock::time_point until) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

std::string normalised(std::string text) {
    if (!through_launcher()) {
        return text;
    }
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            result += text[i];
        }
    }
    return result;
}

std::size_t count_of(const std::string& haystack, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

}  // namespace

Session::Session(const std::vector<std::string>& command, std::chrono::seconds limit)
    : deadline_(steady_clock::now() + limit) {
    // A program that exits before reading all its input must not kill the test.
    std::signal(SIGPIPE, SIG_IGN);
    int in[2];
    int out[2];
    int err[2];
    make_pipe(in);
    make_pipe(out);
    make_pipe(err);
    std::vector<char*> argv;
    std::vector<std::string> words = command;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        // Own process group, so a time-out can kill a launcher and what it started.
        setpgid(0, 0);
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        signal(SIGPIPE, SIG_DFL);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    if (pid_ < 0) {
        close_fd(in_);
        close_fd(out_);
        close_fd(err_);
        throw std::runtime_error("fork failed");
    }
    fcntl(in_, F_SETFL, O_NONBLOCK);
}

Session::~Session() {
    if (!reaped_ && pid_ > 0) {
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
}

// Reads what both streams offer, waiting until `until` for something; returns the count
// of bytes read, or -1 once both streams have ended.
long Session::pump(steady_clock::time_point until) {
    if (out_ < 0 && err_ < 0) {
        return -1;
    }
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (poll(fds, 2, remaining_ms(until)) <= 0) {
        return 0;
    }
    long total = 0;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
        int& fd = i == 0 ? out_ : err_;
        if (fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;
        }
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            (i == 0 ? outcome_.out : outcome_.err).append(buffer, static_cast<std::size_t>(got));
            total += got;
        } else if (got == 0 || errno != EINTR) {
            close_fd(fd);
        }
    }
    return total;
}

void Session::write(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size() && in_ >= 0 && steady_clock::now() < deadline_) {
        const ssize_t put = ::write(in_, text.data() + done, text.size() - done);
        if (put > 0) {
            done += static_cast<std::size_t>(put);
        } else if (put < 0 && errno == EAGAIN) {
            // The program is not reading: keep its output flowing meanwhile.
            pump(std::min(deadline_, steady_clock::now() + std::chrono::milliseconds(10)));
        } else if (put < 0 && errno != EINTR) {
            close_fd(in_);  // the program has closed its input
        }
    }
}

void Session::close_input() {
    close_fd(in_);
}

bool Session::wait_for(bool on_error, const std::string& text, int occurrence,
                       std::chrono::milliseconds within) {
    const auto now = steady_clock::now();
    const auto until =
        within >= std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now)
            ? deadline_
            : now + within;
    const auto seen = [&] {
        return count_of(normalised(on_error ? outcome_.err : outcome_.out), text) >=
               static_cast<std::size_t>(occurrence);
    };
    while (!seen()) {
        if (steady_clock::now() >= until || pump(until) < 0) {
            return seen();
        }
    }
    return true;
}

bool Session::wait_for_output(const std::string& text, int occurrence,
                              std::chrono::milliseconds within) {
    return wait_for(false, text, occurrence, within);
}

bool Session::wait_for_error(const std::string& text, std::chrono::milliseconds within) {
    return wait_for(true, text, 1, within);
}

void Session::send_signal(int signal_number) {
    kill(pid_, signal_number);
}

void Session::kill_after_limit() {
    outcome_.timed_out = true;
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
}

Outcome Session::finish() {
    close_input();
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            break;
        }
        if (done < 0 && errno != EINTR) {
            throw std::runtime_error("waitpid failed");
        }
        if (steady_clock::now() >= deadline_ && !outcome_.timed_out) {
            kill_after_limit();
        }
        if (pump(std::min(deadline_, steady_clock::now() + std::chrono::milliseconds(10))) < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    reaped_ = true;
    // What the program wrote is in the pipes now. Stop at the first quiet moment rather
    // than at end of file: a helper it started (Wine's server) may hold them open.
    while (pump(steady_clock::now()) > 0) {
    }
    outcome_.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    Outcome result = outcome_;
    result.out = normalised(result.out);
    result.err = normalised(result.err);
    return result;
}

std::vector<std::string> demo_command(const std::vector<std::string>& arguments) {
    std::vector<std::string> command;
    if (const char* launcher = std::getenv("MXK7_DEMO_LAUNCHER");
        launcher != nullptr && *launcher != '\0') {
        std::istringstream words(launcher);
        for (std::string word; words >> word;) {
            command.push_back(word);
        }
    }
    const char* demo = std::getenv("MXK7_DEMO");
    command.push_back(demo != nullptr && *demo != '\0' ? demo : MXK7_DEMO_DEFAULT);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

bool through_launcher() {
    const char* launcher = std::getenv("MXK7_DEMO_LAUNCHER");
    return launcher != nullptr && *launcher != '\0';
}

Outcome run_demo(const std::vector<std::string>& arguments, const std::string& input) {
    Session session(demo_command(arguments));
    session.write(input);
    return session.finish();
}

}  // namespace demotest
