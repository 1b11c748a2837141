#include "timer.h"

namespace {

constexpr std::uint32_t microseconds_per_second = 1000000;

}  // namespace

deadline deadline_after(const deadline& from, std::uint32_t timeout) {
    deadline result{};
    result.sec = from.sec + timeout / microseconds_per_second;
    result.usec = from.usec + timeout % microseconds_per_second;
    if (result.usec >= microseconds_per_second) {
        result.sec += 1;
        result.usec -= microseconds_per_second;
    }
    return result;
}

bool deadline_reached(const deadline& now, const deadline& timer) {
    return now.sec > timer.sec || (now.sec == timer.sec && now.usec >= timer.usec);
}

deadline deadline_from_microseconds(double microseconds) {
    deadline result{};
    const double seconds = microseconds / microseconds_per_second;
    result.sec = static_cast<std::uint32_t>(seconds);
    result.usec = static_cast<std::uint32_t>(microseconds - static_cast<double>(result.sec) *
                                                                microseconds_per_second);
    if (result.usec >= microseconds_per_second) {
        result.usec = microseconds_per_second - 1;
    }
    return result;
}

void timer_start(deadline* timer, std::uint32_t timeout) {
    *timer = deadline_after(clock_now(), timeout);
}

bool timer_is_expired(const deadline* timer) {
    return deadline_reached(clock_now(), *timer);
}

int busy_sleep_us(std::uint32_t microseconds) {
    deadline until{};
    timer_start(&until, microseconds);
    // Spinning, not sleeping: a few microseconds stay accurate at the price of a core.
    while (!timer_is_expired(&until)) {
    }
    return 0;
}
