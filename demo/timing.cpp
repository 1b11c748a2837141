#include "timing.h"

#include <thread>

namespace demo {
namespace {

std::chrono::steady_clock::time_point steady_now() {
    return std::chrono::steady_clock::now();
}

void pause_fully(std::chrono::milliseconds length) {
    // Sleeping against a deadline resumes for the remaining time after a Ctrl+C.
    const auto deadline = std::chrono::steady_clock::now() + length;
    for (auto now = std::chrono::steady_clock::now(); now < deadline;
         now = std::chrono::steady_clock::now()) {
        std::this_thread::sleep_for(deadline - now);
    }
}

}  // namespace

Timing steady_timing() {
    return Timing{steady_now, pause_fully};
}

}  // namespace demo
