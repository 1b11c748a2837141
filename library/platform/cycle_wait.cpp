/*
 * Keeps a fading peak of wake-up lateness and derives the next sleep's margin from it.
 */
#include <algorithm>

#include "cycle_wait.h"

namespace k7 {

std::chrono::nanoseconds WakeMargin::current() const {
    return std::chrono::nanoseconds(
        std::clamp(peak_ns_ + values_.guard_ns, values_.floor_ns, values_.ceiling_ns));
}

void WakeMargin::learn(std::chrono::nanoseconds lateness) {
    const std::int64_t late = std::clamp<std::int64_t>(lateness.count(), 0, values_.ceiling_ns);
    // With a peak of 40000, a lateness of 12000 leaves 39500.
    peak_ns_ = std::max(late, peak_ns_ - fade_ns);
}

}  // namespace k7
