#include <windows.h>

#include <atomic>

#include "timer.h"

namespace {

// Filled on first use, whenever the frequency is still 0; concurrent first uses store the
// same values, and the factor is stored before the frequency that announces it.
std::atomic<long long> tick_frequency{0};
std::atomic<double> ticks_to_us{0.0};

}  // namespace

deadline clock_now() {
    if (tick_frequency.load(std::memory_order_acquire) == 0) {
        LARGE_INTEGER frequency{};
        QueryPerformanceFrequency(&frequency);
        ticks_to_us.store(1000000.0 / static_cast<double>(frequency.QuadPart),
                          std::memory_order_relaxed);
        tick_frequency.store(frequency.QuadPart, std::memory_order_release);
    }
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    return deadline_from_microseconds(static_cast<double>(counter.QuadPart) *
                                      ticks_to_us.load(std::memory_order_relaxed));
}
