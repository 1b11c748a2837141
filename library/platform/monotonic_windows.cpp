#include <windows.h>

#include <atomic>

#include "monotonic.h"

namespace k7 {
namespace {

// Filled on first use, whenever the frequency is still 0; concurrent first uses store the
// same values, and the factor is stored before the frequency that announces it.
std::atomic<long long> tick_frequency{0};
std::atomic<double> ticks_to_us{0.0};

}  // namespace

// The counter scaled to microseconds in floating point and truncated, so the master's
// deadlines and the cycle read the same microsecond.
monotonic::time_point monotonic::now() noexcept {
    if (tick_frequency.load(std::memory_order_acquire) == 0) {
        LARGE_INTEGER frequency{};
        QueryPerformanceFrequency(&frequency);
        ticks_to_us.store(1000000.0 / static_cast<double>(frequency.QuadPart),
                          std::memory_order_relaxed);
        tick_frequency.store(frequency.QuadPart, std::memory_order_release);
    }
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    const double microseconds =
        static_cast<double>(counter.QuadPart) * ticks_to_us.load(std::memory_order_relaxed);
    return time_point(std::chrono::microseconds(static_cast<long long>(microseconds)));
}

}  // namespace k7
