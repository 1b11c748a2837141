// Standard output that can no longer be written (a closed pipe, a full disk): the program
// ends with status 1 instead of writing on into nothing or dying by a signal.
#pragma once

#include <stdexcept>

namespace demo {

// A write to standard output has failed. A std::runtime_error, so that the top-level
// handler closes the gripper and reports it; the menu lets it pass.
struct OutputFailed : std::runtime_error {
    OutputFailed();
};

// Flushes standard output; throws OutputFailed when this or an earlier write failed.
void flush_output();

}  // namespace demo
