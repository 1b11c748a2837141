/*
 * Starts a program with fork and exec and drives it from one thread through non-blocking steps.
 * The constructor hands the parent's pipe ends to in_, out_ and err_, where -1 marks an end that
 * is closed or was not made. Output is read in pump, which appends it to outcome_; write, wait_for
 * and finish_by call it while they wait, so that the program does not get stuck on a full output
 * pipe. running reaps the program and sets reaped_, after which pid_ must not be signalled any
 * more. deadline_ is fixed at construction and bounds write, the waits and finish, while stop goes
 * by its own grace.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>

#include "child_process.h"
#include "text_file.h"

extern char** environ;

namespace testsupport {
namespace {

using clock = ChildProcess::clock;

// Setting fd to -1 makes a second call harmless and tells the other methods that this end is gone.
void close_fd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// Owns both ends until the constructor below swaps one out; what is left is closed with the
// object, also when a later step throws.
struct Pipe {
    int read_end = -1;
    int write_end = -1;
    Pipe() {
        int ends[2];
        // Close-on-exec keeps the parent's ends out of the new program. If it held the write end
        // of its own standard input, it would not see end of file there. The copies made by dup2
        // do not carry the flag.
        if (pipe2(ends, O_CLOEXEC) != 0) {
            throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
        }
        read_end = ends[0];
        write_end = ends[1];
    }
    ~Pipe() {
        close_fd(read_end);
        close_fd(write_end);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
};

// The time left in the form poll takes: 0 for a moment already past, where a negative number would
// mean waiting without end, and INT_MAX at most.
int remaining_ms(clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
}

// Compares before adding, because `forever` added to the present time would overflow and give a
// deadline in the past. Such a span becomes the latest time point instead.
clock::time_point after(std::chrono::milliseconds span) {
    const auto now = clock::now();
    return span >= std::chrono::duration_cast<std::chrono::milliseconds>(clock::time_point::max() -
                                                                         now)
               ? clock::time_point::max()
               : now + span;
}

// Counts matches that do not overlap: "aa" is found twice in "aaaa". needle must not be empty, as
// the search moves on by its length.
std::size_t count_of(const std::string& haystack, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

// This process's environment with the given NAME=value entries set over it.
std::vector<std::string> environment_with(const std::vector<std::string>& settings) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // The name keeps its '=', so that a setting "PATH=/x" replaces the entry "PATH=..." but
        // leaves "PATHEXT=..." alone.
        const std::string name = text.substr(0, text.find('=') + 1);
        bool replaced = false;
        for (const std::string& setting : settings) {
            replaced = replaced || setting.rfind(name, 0) == 0;
        }
        if (!replaced) {
            result.push_back(text);
        }
    }
    result.insert(result.end(), settings.begin(), settings.end());
    return result;
}

// The argv or envp form of strings, ended by a null pointer. The pointers lead into the strings
// themselves, so the vector must stay alive and unchanged while they are in use.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings) {
        result.push_back(s.data());
    }
    result.push_back(nullptr);
    return result;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& command, std::chrono::milliseconds limit,
                           ChildOptions options)
    : options_(std::move(options)), deadline_(after(limit)) {
    if (command.empty()) {
        throw std::runtime_error("no command to run");
    }
    // A program that exits before reading all its input must not kill the test.
    std::signal(SIGPIPE, SIG_IGN);
    // Everything the child needs is made before fork: after it, only system calls.
    std::vector<std::string> words = command;
    std::vector<char*> argv = pointers(words);
    std::vector<std::string> settings = environment_with(options_.environment);
    std::vector<char*> envp = pointers(settings);
    Pipe in;
    std::optional<Pipe> out, err;
    int log = -1;
    if (options_.output_file.empty()) {
        out.emplace();
        if (!options_.merge_streams) {
            err.emplace();
        }
    } else {
        log = open(options_.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (log < 0) {
            throw std::runtime_error("cannot open " + options_.output_file + ": " +
                                     std::strerror(errno));
        }
    }
    const int out_fd = log >= 0 ? log : out->write_end;
    // With an output file both streams share its descriptor. Otherwise standard error gets its own
    // pipe, or the pipe of standard output when the streams are merged.
    const int err_fd = log >= 0 ? log : err ? err->write_end : out->write_end;
    pid_ = fork();
    if (pid_ == 0) {
        if (options_.own_process_group) {
            setpgid(0, 0);
        }
        dup2(in.read_end, STDIN_FILENO);
        dup2(out_fd, STDOUT_FILENO);
        dup2(err_fd, STDERR_FILENO);
        // An ignored signal stays ignored across exec, so the parent's SIG_IGN has to be undone
        // for the program.
        signal(SIGPIPE, SIG_DFL);
        if (options_.in_child) {
            if (const int status = options_.in_child(); status != 0) {
                _exit(status);
            }
        }
        execvpe(argv[0], argv.data(), envp.data());
        // _exit rather than exit: the child is a copy of the test and must not run its exit
        // handlers or flush its buffered output a second time.
        _exit(127);
    }
    if (log >= 0) {
        close(log);
    }
    if (pid_ < 0) {
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    // Each swap leaves -1 in the Pipe, so its destructor closes just the child's end. The parent
    // has to give those up, or out_ and err_ would not reach end of file when the program ends.
    std::swap(in_, in.write_end);
    if (out) {
        std::swap(out_, out->read_end);
    }
    if (err) {
        std::swap(err_, err->read_end);
    }
    // A full input pipe then gives EAGAIN instead of blocking, which lets write read output in
    // between. Otherwise both processes could wait for each other.
    fcntl(in_, F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
    if (!reaped_ && pid_ > 0) {
        signal_all(SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
}

// Reads what both streams offer, waiting until `until` for something; returns the count
// of bytes read, or -1 once both streams have ended.
long ChildProcess::pump(clock::time_point until) {
    if (out_ < 0 && err_ < 0) {
        return -1;
    }
    // poll skips negative descriptors, so a closed or missing stream needs no special case here.
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (poll(fds, 2, remaining_ms(until)) <= 0) {
        return 0;
    }
    long total = 0;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
        int& fd = i == 0 ? out_ : err_;
        // POLLHUP counts as readable: data may still be in the pipe after the writer has gone, and
        // only a read of 0 bytes marks the end.
        if (fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;
        }
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            (i == 0 ? outcome_.out : outcome_.err).append(buffer, static_cast<std::size_t>(got));
            total += got;
        } else if (got == 0 || errno != EINTR) {
            // End of file or a real error closes the stream. If it was the last one, this call
            // still returns its total, and the next one returns -1.
            close_fd(fd);
        }
    }
    return total;
}

// Returns without a report when the limit comes or the program closes its input; the rest of text
// is then dropped.
void ChildProcess::write(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size() && in_ >= 0 && clock::now() < deadline_) {
        const ssize_t put = ::write(in_, text.data() + done, text.size() - done);
        if (put > 0) {
            done += static_cast<std::size_t>(put);
        } else if (put < 0 && errno == EAGAIN) {
            // The program is not reading: keep its output flowing meanwhile.
            pump(std::min(deadline_, clock::now() + std::chrono::milliseconds(10)));
        } else if (put < 0 && errno != EINTR) {
            close_fd(in_);  // the program has closed its input
        }
    }
}

void ChildProcess::close_input() {
    close_fd(in_);
}

// Drops a CR only directly before LF, so a lone CR stays. It works on the whole text collected so
// far, so a pair split between two reads is still recognised.
std::string ChildProcess::shown(const std::string& text) const {
    if (!options_.crlf_as_lf) {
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

std::string ChildProcess::out() const {
    return shown(options_.output_file.empty() ? outcome_.out
                                              : read_text_file(options_.output_file));
}

std::string ChildProcess::err() const {
    return shown(outcome_.err);
}

bool ChildProcess::wait_for(bool on_error, const std::string& text, int occurrence,
                            std::chrono::milliseconds within) {
    const auto until = std::min(deadline_, after(within));
    // Counts afresh over everything written since the start, so text that arrived before the call
    // counts too.
    const auto seen = [&] {
        return count_of(on_error ? err() : out(), text) >= static_cast<std::size_t>(occurrence);
    };
    while (!seen()) {
        if (clock::now() >= until) {
            return false;
        }
        if (!options_.output_file.empty()) {
            if (!running()) {
                // Looks once more, since the program may have written the text between the last
                // look and its end.
                return seen();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } else if (pump(until) < 0) {
            return seen();
        }
    }
    return true;
}

bool ChildProcess::wait_for_output(const std::string& text, int occurrence,
                                   std::chrono::milliseconds within) {
    return wait_for(false, text, occurrence, within);
}

bool ChildProcess::wait_for_error(const std::string& text, std::chrono::milliseconds within) {
    return wait_for(true, text, 1, within);
}

// Reaps without blocking and keeps the status in wait_status_ for finish_by. A waitpid failure
// other than EINTR also counts as ended, so that callers' loops stop.
bool ChildProcess::running() {
    while (!reaped_) {
        const pid_t done = waitpid(pid_, &wait_status_, WNOHANG);
        if (done == 0) {
            return true;
        }
        if (done == pid_ || errno != EINTR) {
            reaped_ = true;
        }
    }
    return false;
}

void ChildProcess::send_signal(int signal_number) {
    // Once reaped, the number may belong to another process.
    if (!reaped_) {
        kill(pid_, signal_number);
    }
}

// Does not look at reaped_ itself; its callers make sure first that the program has not been
// reaped.
void ChildProcess::signal_all(int signal_number) {
    if (options_.own_process_group) {
        kill(-pid_, signal_number);
    }
    // Sent to the program as well, since the child makes its group itself and may not have got
    // that far when the group is signalled.
    kill(pid_, signal_number);
}

ChildOutcome ChildProcess::finish() {
    close_input();
    return finish_by(deadline_, options_.limit_signal, true);
}

ChildOutcome ChildProcess::stop(int signal_number, std::chrono::milliseconds grace) {
    close_input();
    send_signal(signal_number);
    return finish_by(after(grace), SIGKILL, false);
}

// Waits for the end in two stages. With a limit of 2 s and SIGTERM, a program that ignores it gets
// SIGTERM at 2 s and SIGKILL at 7 s. From stop the first signal is SIGKILL already, and timed_out
// is left as it was.
ChildOutcome ChildProcess::finish_by(clock::time_point deadline, int signal_at_deadline,
                                     bool counts_as_timeout) {
    bool signalled = false;
    auto kill_at = clock::time_point::max();
    while (running()) {
        const auto now = clock::now();
        if (!signalled && now >= deadline) {
            signalled = true;
            outcome_.timed_out = outcome_.timed_out || counts_as_timeout;
            signal_all(signal_at_deadline);
            if (signal_at_deadline != SIGKILL) {
                kill_at = now + std::chrono::seconds(5);
            }
        } else if (now >= kill_at) {
            signal_all(SIGKILL);
            kill_at = clock::time_point::max();
        }
        // Slices of at most 10 ms, because poll reports output but not the end of the process;
        // running has to be asked again.
        const auto next = signalled ? std::min(kill_at, now + std::chrono::milliseconds(10))
                                    : std::min(deadline, now + std::chrono::milliseconds(10));
        if (pump(next) < 0) {
            // With both streams ended, or output going to a file, pump returns at once, and the
            // loop would spin without this pause.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // What the program wrote is in the pipes now. Stop at the first quiet moment rather
    // than at end of file: a helper it started (Wine's server) may hold them open.
    while (pump(clock::now()) > 0) {
    }
    if (WIFEXITED(wait_status_)) {
        outcome_.status = WEXITSTATUS(wait_status_);
    } else if (WIFSIGNALED(wait_status_)) {
        outcome_.signal = WTERMSIG(wait_status_);
        // As a shell reports it: SIGKILL, signal 9, gives 137.
        outcome_.status = 128 + outcome_.signal;
    }
    ChildOutcome result = outcome_;
    // outcome_ holds the raw text, and none when output goes to a file; out and err give the text
    // as callers should see it.
    result.out = out();
    result.err = err();
    return result;
}

ChildOutcome run_child(const std::vector<std::string>& command, const std::string& input,
                       std::chrono::milliseconds limit, const ChildOptions& options) {
    ChildProcess child(command, limit, options);
    // The limit has been running since construction, so time spent writing input is taken from it.
    child.write(input);
    return child.finish();
}

ChildOutcome run_until_output(const std::vector<std::string>& command, const std::string& marker,
                              std::chrono::milliseconds limit) {
    ChildProcess child(command, limit);
    child.close_input();
    const bool seen = child.wait_for_output(marker);
    if (seen) {
        child.send_signal(SIGKILL);
    }
    // Without the marker no signal has been sent, and this waits for the program's own end or the
    // limit.
    ChildOutcome outcome = child.finish();
    outcome.killed = seen;
    return outcome;
}

}  // namespace testsupport
