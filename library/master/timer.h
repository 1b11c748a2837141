// The master layer's time base: microseconds on the library's one monotonic clock
// (platform/monotonic.h), which the cycle's waits count on too.
#pragma once

#include <cstdint>

struct deadline {
    std::uint32_t sec;
    std::uint32_t usec;  // 0..999999
};

// Sets timer to now + timeout microseconds.
void timer_start(deadline* timer, std::uint32_t timeout);
// True when now >= timer.
bool timer_is_expired(const deadline* timer);
// Microseconds from now to timer, 0 once it has passed.
std::uint32_t timer_remaining_us(const deadline* timer);
// Spins on the clock for the given time without yielding the processor; returns 0.
int busy_sleep_us(std::uint32_t microseconds);

// The pieces the three above are made of, kept apart so the arithmetic can be checked
// without a clock.
// The current time on that clock, truncated to the microsecond.
deadline clock_now();
// `from` + timeout microseconds, microseconds of 1000000 and more carried into seconds.
deadline deadline_after(const deadline& from, std::uint32_t timeout);
// True when `now` is at or past `timer`.
bool deadline_reached(const deadline& now, const deadline& timer);
// A microsecond count split into whole seconds and the remaining microseconds, both
// truncated.
deadline deadline_from_microseconds(double microseconds);
