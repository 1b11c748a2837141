// Runs a program as a user would: arguments and standard input in; standard output,
// standard error and the exit status out. Every wait is bounded, and a program that
// outlives its time is stopped.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/types.h>

#include <functional>
#endif

namespace testsupport {

struct ChildOutcome {
    std::string out;
    std::string err;
    // The exit status; 128 + the signal's number when a signal ended the program, 127 when
    // exec failed (as in a shell). On Windows -1 when it could not be started or was
    // terminated at its limit.
    int status = -1;
    int signal = 0;          // the signal that ended it, 0 when it exited (POSIX)
    bool timed_out = false;  // stopped at its limit
    bool killed = false;     // run_until_output saw its marker and sent SIGKILL
};

struct ChildOptions {
    bool merge_streams = false;  // standard error into the text of standard output
    // CR LF read as one LF, as the Windows runtime's text mode meant it (always on Windows).
    bool crlf_as_lf = false;
#ifndef _WIN32
    std::vector<std::string> environment;  // NAME=value, over this process's environment
    // Both streams into this file instead of pipes: for a program that runs beside the
    // test and writes more than anybody reads.
    std::string output_file;
    // A group of its own, so that stopping it stops what it started too (a launcher).
    bool own_process_group = false;
    // Sent at the limit, to let the program clean up; SIGKILL follows five seconds later
    // unless this is SIGKILL already.
    int limit_signal = SIGTERM;
    // Runs in the child before exec; a non-zero result ends the child with that status.
    std::function<int()> in_child;
#endif
};

// Runs command (command[0] a path, or on POSIX a name on the PATH), writes input to its
// standard input and closes it, and collects everything; limit bounds the whole run.
ChildOutcome run_child(const std::vector<std::string>& command, const std::string& input,
                       std::chrono::milliseconds limit, const ChildOptions& options = {});

#ifdef _WIN32

// The folder of the running test program, where the build puts the programs it runs.
std::wstring program_folder();
// A wide path as UTF-8, for a command.
std::string narrow(const std::wstring& text);

#else

// Runs command until its standard output shows marker, then kills it with SIGKILL, as a
// crash, a kill -9 or a closed console window ends a process: no clean-up runs.
ChildOutcome run_until_output(const std::vector<std::string>& command, const std::string& marker,
                              std::chrono::milliseconds limit);

// One running program, driven step by step.
class ChildProcess {
  public:
    using clock = std::chrono::steady_clock;
    static constexpr auto forever = std::chrono::milliseconds::max();

    // Starts command; throws std::runtime_error when it cannot. limit bounds its life.
    ChildProcess(const std::vector<std::string>& command, std::chrono::milliseconds limit,
                 ChildOptions options = {});
    // Kills a program still running (with its group) and reaps it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Writes to standard input, reading the output meanwhile, until all is taken, the
    // program closes its input or the limit comes.
    void write(const std::string& text);
    void close_input();
    // Waits until standard output (or the output file) holds text for the n-th time;
    // false after the limit, or after `within` when that is given, or once it has ended.
    bool wait_for_output(const std::string& text, int occurrence = 1,
                         std::chrono::milliseconds within = forever);
    // The same for standard error.
    bool wait_for_error(const std::string& text, std::chrono::milliseconds within = forever);
    // What it has written so far.
    std::string out() const;
    std::string err() const;
    // False once it has ended (it is reaped then).
    bool running();
    void send_signal(int signal_number);

    // Closes standard input, waits until the program ends (stopping it at the limit),
    // reads both streams and reaps it.
    ChildOutcome finish();
    // Sends signal_number and finishes; SIGKILL when it has not ended after grace.
    ChildOutcome stop(int signal_number, std::chrono::milliseconds grace = std::chrono::seconds(5));

  private:
    long pump(clock::time_point until);
    bool wait_for(bool on_error, const std::string& text, int occurrence,
                  std::chrono::milliseconds within);
    void signal_all(int signal_number);
    ChildOutcome finish_by(clock::time_point deadline, int signal_at_deadline,
                           bool counts_as_timeout);
    std::string shown(const std::string& text) const;

    ChildOptions options_;
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    clock::time_point deadline_;
    ChildOutcome outcome_;
    bool reaped_ = false;
    int wait_status_ = 0;
};

#endif

}  // namespace testsupport
