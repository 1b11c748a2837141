/*
 * Reads the POSIX monotonic clock, which setting the system time does not move.
 */
#include <time.h>

#include "timer.h"

deadline clock_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    deadline result{};
    result.sec = static_cast<std::uint32_t>(now.tv_sec);
    result.usec = static_cast<std::uint32_t>(now.tv_nsec / 1000);
    return result;
}
