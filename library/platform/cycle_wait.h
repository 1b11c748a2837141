// The library's waits: the cycle thread's and the backend's short sleeps until a deadline
// on the monotonic clock or a stop request, and the port's sleep until the capture has a
// frame or a deadline passes. One home per platform
// (cycle_wait_posix.cpp, cycle_wait_windows.cpp), because a plain wait is rounded up to
// the system tick on Windows (15.6 ms unless asked otherwise) and wakes 20..150 us late
// on Linux.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "monotonic.h"

namespace k7 {

// How a wait should end at its deadline.
enum class wake_kind {
    plain,    // a sleep to the deadline; whatever the platform's wake-up adds is accepted
    precise,  // at the deadline to within microseconds, for a short spin before it (Linux)
};

// How far ahead of a deadline a precise wait ends one of its sleeps, learnt from how late
// those sleeps wake up: the latest wake-up seen recently plus a guard for the clock reads
// around it. "Recently" means that the peak fades by 0.5 us a wait (50 us a second at
// 100 Hz): a burst of slow wake-ups is followed for a few seconds, then the margin comes
// back down. A wake-up later than the ceiling is a preemption rather than the timer, and
// a longer spin would not save those cycles, so the peak never exceeds the ceiling.
class WakeMargin {
  public:
    struct tuning {
        std::int64_t initial_peak_ns;
        std::int64_t guard_ns;
        std::int64_t floor_ns;
        std::int64_t ceiling_ns;
    };
    static constexpr std::int64_t fade_ns = 500;

    // Measured on the virtual machine this was built on, with the thread's timer slack at
    // its minimum (the default slack adds another 50 us): a sleep of 10 ms wakes 20..100
    // us late, now and then up to 150 us, as the processor has gone idle; a sleep of
    // 50..200 us wakes 10..25 us late, rarely 30..60 us. So a precise wait sleeps twice:
    // the cycle's sleep ends a coarse margin ahead, a short second sleep a fine margin
    // ahead, and only that last stretch is spun: about 30 us a cycle instead of 60..80
    // after a single sleep. The coarse guard is generous, as the second sleep takes up
    // what it leaves: with 15 us, one in a hundred long sleeps still woke past the
    // margin; 40 us makes that rare. The coarse ceiling keeps a spin after a lone long
    // sleep under 2.5 % of a 10 ms cycle. The fine ceiling is low: spins of 80..100 us,
    // after a slow short sleep had raised the margin, were themselves stalled by the host
    // now and then, and cost more than the cycles they saved.
    static constexpr tuning coarse = {150000, 40000, 20000, 250000};
    static constexpr tuning fine = {40000, 10000, 10000, 50000};

    explicit WakeMargin(const tuning& values) : values_(values), peak_ns_(values.initial_peak_ns) {}

    // The margin for the next sleep.
    std::chrono::nanoseconds current() const;
    // A sleep asked to end at t ended at t + lateness.
    void learn(std::chrono::nanoseconds lateness);

  private:
    tuning values_;
    std::int64_t peak_ns_;
};

// What the port's receive wait sleeps on: the capture's selectable descriptor (POSIX) or
// its event handle (Windows, a HANDLE); the defaults offer nothing to wait on.
struct wait_source {
    int descriptor = -1;
    void* event = nullptr;
};

// One waiter, used by one thread at a time; request_stop may come from any thread.
// Creating it may throw std::runtime_error (Windows: no timer could be created).
class CycleWait {
  public:
    CycleWait();
    ~CycleWait();
    CycleWait(const CycleWait&) = delete;
    CycleWait& operator=(const CycleWait&) = delete;

    // Returns true at the deadline (at once when it has passed), false as soon as a stop
    // has been requested, also one that came before the call.
    bool until(monotonic::time_point deadline, wake_kind kind = wake_kind::plain);
    // Sleeps until `source` has something to read or the deadline passes, whichever comes
    // first (at once when it has passed). True when the source ended it (a frame may be
    // waiting, or another reader took it first); false at the deadline, and at once for a
    // source this platform cannot wait on. Stop requests do not end it: its callers wait
    // for a reply, a couple of milliseconds at most.
    bool until_readable(monotonic::time_point deadline, const wait_source& source);
    // Ends the waits of `until` in progress and every later one at once. Never undone.
    void request_stop();

    struct platform;

  private:
    friend bool cycle_wait_high_resolution_for_testing(const CycleWait& wait);

    std::unique_ptr<platform> platform_;
};

}  // namespace k7
