// The simulator's control pipe: a named pipe that tests and users write commands to, one
// a line, to act on the line at run time (pull a cable, power-cycle one gripper).
#pragma once

#include <cstdint>
#include <string>

#include "segment.h"

namespace sim {

class ControlPipe {
  public:
    // Makes the pipe at path when it is missing and opens it. Throws std::runtime_error.
    explicit ControlPipe(const std::string& path);
    ~ControlPipe();
    ControlPipe(const ControlPipe&) = delete;
    ControlPipe& operator=(const ControlPipe&) = delete;

    int fd() const { return fd_; }
    // Reads what was written and carries out every whole line on the segment; says on
    // standard error what it did, or why a line was refused.
    void take_commands(Segment& segment, std::uint64_t now_us);

  private:
    int fd_ = -1;
    std::string pending_;
};

// Carries out one command line ("break P", "join", "power-cycle P", "remove-part P").
// Returns what was done, for the log; throws std::invalid_argument for a line it cannot do.
std::string run_control_command(const std::string& line, Segment& segment, std::uint64_t now_us);

}  // namespace sim
