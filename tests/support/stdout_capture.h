// What this process writes to standard output while a piece of test code runs: C stdio
// and std::cout alike, since both end in file descriptor 1.
#pragma once

#include <string>
#include <utility>

namespace testsupport {

class StdoutCapture {
  public:
    // From here on, standard output goes into a temporary file. Throws std::runtime_error
    // when the file cannot be made.
    StdoutCapture();
    // Restores standard output if finish() was not called.
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Restores standard output and returns what was written meanwhile.
    std::string finish();

  private:
    std::string path_;
    int saved_ = -1;  // the real standard output, while captured
};

// Runs action and returns what it wrote to standard output.
template <class Action>
std::string captured_stdout(Action&& action) {
    StdoutCapture capture;
    std::forward<Action>(action)();
    return capture.finish();
}

}  // namespace testsupport
