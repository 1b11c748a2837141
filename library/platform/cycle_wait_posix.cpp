// The wait on POSIX: a condition variable on the monotonic clock (an absolute futex wait
// with glibc, which keeps the thread's timer slack), notified by a stop request. A precise
// wait sleeps with minimal timer slack until shortly before the deadline, in two steps
// (see WakeMargin), then spins on the clock.
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <poll.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "cycle_wait.h"

namespace k7 {

struct CycleWait::platform {
    std::mutex mutex;
    std::condition_variable woken;
    std::atomic<bool> stopped{false};
    WakeMargin coarse{WakeMargin::coarse};
    WakeMargin fine{WakeMargin::fine};

    // False when a stop request ended the sleep.
    bool sleep_until(monotonic::time_point wake) {
        std::unique_lock<std::mutex> lock(mutex);
        return !woken.wait_until(lock, wake, [this] { return stopped.load(); });
    }

    // Sleeps until margin before the deadline, unless that is too close to be worth a
    // sleep, and learns how late it woke. False when a stop request ended it.
    bool approach(monotonic::time_point deadline, WakeMargin& margin) {
        const monotonic::time_point wake = deadline - margin.current();
        if (monotonic::now() + shortest_sleep > wake) {
            return true;
        }
        if (!sleep_until(wake)) {
            return false;
        }
        margin.learn(monotonic::now() - wake);
        return true;
    }

    // Below this, a sleep costs about what spinning does.
    static constexpr std::chrono::microseconds shortest_sleep{20};
};

namespace {

// The kernel lets a sleeping thread's timer fire up to its slack late (50 us by default)
// to batch wake-ups; 1 ns is the least it accepts (0 would restore the default). Set once
// per thread: only the device's own cycle thread waits precisely.
void use_minimal_timer_slack() {
#if defined(__linux__)
    thread_local bool done = false;
    if (!done) {
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        done = true;
    }
#endif
}

}  // namespace

CycleWait::CycleWait() : platform_(std::make_unique<platform>()) {}

CycleWait::~CycleWait() = default;

bool CycleWait::until(monotonic::time_point deadline, wake_kind kind) {
    if (kind == wake_kind::plain) {
        return platform_->sleep_until(deadline);
    }
    use_minimal_timer_slack();
    if (!platform_->approach(deadline, platform_->coarse) ||
        !platform_->approach(deadline, platform_->fine)) {
        return false;
    }
    while (monotonic::now() < deadline) {
        if (platform_->stopped.load(std::memory_order_relaxed)) {
            return false;
        }
    }
    return !platform_->stopped.load();
}

bool CycleWait::until_readable(monotonic::time_point deadline, const wait_source& source) {
    if (source.descriptor < 0) {
        return false;
    }
    const auto left = deadline - monotonic::now();
    if (left <= monotonic::duration::zero()) {
        return false;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec timeout{static_cast<time_t>(seconds.count()),
                           static_cast<long>((left - seconds).count())};
    pollfd watched{source.descriptor, POLLIN, 0};
    // A signal (EINTR) or an error ends the sleep early; the caller reads and decides.
    return ppoll(&watched, 1, &timeout, nullptr) > 0;
}

void CycleWait::request_stop() {
    {
        std::lock_guard<std::mutex> lock(platform_->mutex);
        platform_->stopped.store(true);
    }
    platform_->woken.notify_all();
}

}  // namespace k7
