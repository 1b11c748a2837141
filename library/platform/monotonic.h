// The one clock of the library: every wait of the master layer, the cycle and the
// backend counts on it. One home per platform (monotonic_posix.cpp,
// monotonic_windows.cpp): CLOCK_MONOTONIC on POSIX, the high-resolution performance
// counter on Windows.
#pragma once

#include <chrono>
#include <cstdint>

namespace k7 {

struct monotonic {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<monotonic>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept;
};

}  // namespace k7
