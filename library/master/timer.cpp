/*
 * Represents points in time as whole seconds plus microseconds, and builds time-outs by adding to
 * the current clock reading and comparing later readings with the sum. Comparison relies on the
 * microseconds staying below one second, which each conversion here restores.
 */
#include "timer.h"

#include "platform/monotonic.h"

namespace {

constexpr std::uint32_t microseconds_per_second = 1000000;

}  // namespace

deadline deadline_after(const deadline& from, std::uint32_t timeout) {
    deadline result{};
    result.sec = from.sec + timeout / microseconds_per_second;
    result.usec = from.usec + timeout % microseconds_per_second;
    // One carry is enough, as both parts are below a second: 5 s 900000 us plus 1300000 us gives 6
    // s 1200000 us, carried to 7 s 200000 us.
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
    // Keeps the microseconds in range should floating-point rounding yield a full second.
    if (result.usec >= microseconds_per_second) {
        result.usec = microseconds_per_second - 1;
    }
    return result;
}

deadline clock_now() {
    const auto since_start = k7::monotonic::now().time_since_epoch();
    return deadline_from_microseconds(
        std::chrono::duration<double, std::micro>(since_start).count());
}

void timer_start(deadline* timer, std::uint32_t timeout) {
    *timer = deadline_after(clock_now(), timeout);
}

bool timer_is_expired(const deadline* timer) {
    return deadline_reached(clock_now(), *timer);
}

std::uint32_t timer_remaining_us(const deadline* timer) {
    // One reading serves both the test and the subtraction, so the difference cannot go negative.
    const deadline now = clock_now();
    if (deadline_reached(now, *timer)) {
        return 0;
    }
    // In 64 bits, because microseconds overflow 32 bits after about 4294 seconds.
    const std::uint64_t end = std::uint64_t{timer->sec} * microseconds_per_second + timer->usec;
    const std::uint64_t start = std::uint64_t{now.sec} * microseconds_per_second + now.usec;
    return static_cast<std::uint32_t>(end - start);
}

int busy_sleep_us(std::uint32_t microseconds) {
    deadline until{};
    timer_start(&until, microseconds);
    // Spinning, not sleeping: a few microseconds stay accurate at the price of a core.
    while (!timer_is_expired(&until)) {
    }
    return 0;
}
