// The master layer's time base: microseconds on a monotonic high-resolution clock.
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
// Spins on the clock for the given time without yielding the processor; returns 0.
int busy_sleep_us(std::uint32_t microseconds);
