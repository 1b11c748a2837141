/*
 * Joins the clock's seconds and nanoseconds into one count: 2 s and 5 ns give 2000000005.
 */
#include <time.h>

#include "monotonic.h"

namespace k7 {

monotonic::time_point monotonic::now() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

}  // namespace k7
