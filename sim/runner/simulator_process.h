// The simulator as a child process: its output to a log file, stopped with the process
// that started it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace simrunner {

class SimulatorProcess {
  public:
    // Starts argv[0] with argv; standard output and error go to log_path (truncated).
    // Throws std::runtime_error when it cannot start.
    SimulatorProcess(const std::vector<std::string>& argv, const std::string& log_path);
    // Stops it (SIGTERM, SIGKILL after a bound).
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Waits (bounded) until the log shows the simulator serving; false when it exited or
    // the bound passed first.
    bool wait_until_ready(std::chrono::milliseconds bound);
    bool running();
    void stop();

  private:
    pid_t pid_ = -1;
    std::string log_path_;
};

}  // namespace simrunner
