// Runs a program as a user would: arguments, standard input written from a string,
// standard output and standard error captured separately, the exit status; every wait
// bounded, the program killed when it outlives its time.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <string>
#include <vector>

namespace demotest {

struct Outcome {
    std::string out;
    std::string err;
    int status = -1;         // exit status; 128 + signal when killed by one
    bool timed_out = false;  // killed after the time limit
};

// One running program. Without a launcher, command[0] is the program's path.
class Session {
  public:
    explicit Session(const std::vector<std::string>& command,
                     std::chrono::seconds limit = std::chrono::seconds(30));
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void write(const std::string& text);
    void close_input();
    // Waits until standard output holds text for the n-th time; false after the limit,
    // or after `within` when that is given.
    bool wait_for_output(const std::string& text, int occurrence = 1,
                         std::chrono::milliseconds within = std::chrono::milliseconds::max());
    // The same for standard error.
    bool wait_for_error(const std::string& text,
                        std::chrono::milliseconds within = std::chrono::milliseconds::max());
    void send_signal(int signal_number);
    // Closes standard input, reads both streams to their end and reaps the program.
    Outcome finish();

  private:
    long pump(std::chrono::steady_clock::time_point until);
    bool wait_for(bool on_error, const std::string& text, int occurrence,
                  std::chrono::milliseconds within);
    void kill_after_limit();

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::chrono::steady_clock::time_point deadline_;
    Outcome outcome_;
    bool reaped_ = false;
};

// The demo under test: $MXK7_DEMO (else the build's default), behind the words of
// $MXK7_DEMO_LAUNCHER (for example "wine") when set.
std::vector<std::string> demo_command(const std::vector<std::string>& arguments);
// A launcher runs the Windows build: its text-mode line ends are read as "\n".
bool through_launcher();

// Runs the demo with the arguments, feeds it input, closes its input, collects it all.
Outcome run_demo(const std::vector<std::string>& arguments, const std::string& input);

}  // namespace demotest
