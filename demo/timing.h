// The clock and the pause that the polling commands use; a test can put a scripted
// clock in their place.
#pragma once

#include <chrono>

namespace demo {

struct Timing {
    std::chrono::steady_clock::time_point (*now)();
    void (*pause)(std::chrono::milliseconds length);
};

// The steady clock, and a pause that lasts its full length even when a signal
// interrupts the sleep.
Timing steady_timing();

}  // namespace demo
