// The wait on POSIX. On Linux a sleep is one absolute futex wait on the monotonic clock
// (which keeps the thread's timer slack), on the stop word that a stop request changes:
// a condition variable made the same wait plus a mutex and, at every time-out, a second
// system call to hand its wake-up on. Elsewhere it is that condition variable. A precise
// wait sleeps with minimal timer slack until shortly before the deadline, in two steps
// (see WakeMargin), then spins on the clock.
#if defined(__linux__)
#include <linux/futex.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#endif
#include <poll.h>
#include <time.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <mutex>

#include "cycle_wait.h"

namespace k7 {

namespace {

#if defined(__linux__)
std::atomic<int> injected_futex_error{0};
#endif

timespec timespec_of(monotonic::time_point at) {
    const auto since_epoch = at.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    return timespec{static_cast<time_t>(seconds.count()),
                    static_cast<long>((since_epoch - seconds).count())};
}

}  // namespace

struct CycleWait::platform {
#if defined(__linux__)
    // 0 until a stop is requested, then 1: the futex word.
    std::atomic<int> stop_word{0};
    static_assert(std::atomic<int>::is_always_lock_free && sizeof(std::atomic<int>) == sizeof(int),
                  "the kernel waits on the atomic's own int");

    bool stop_requested() const {
        return stop_word.load(std::memory_order_relaxed) != 0;
    }

    // Set once the futex has failed in a way that a retry cannot mend (ENOSYS under a
    // seccomp filter, say): the waits go on with plain timed sleeps.
    bool futex_unusable = false;

    // False when a stop request ended the sleep (or came before it). Whatever the system
    // calls return, it ends at the deadline: the loop looks at the clock before each one.
    bool sleep_until(monotonic::time_point wake) {
        const timespec at = timespec_of(wake);
        for (;;) {
            if (stop_word.load() != 0) {
                return false;
            }
            if (monotonic::now() >= wake) {
                return true;
            }
            if (futex_unusable) {
                sleep_slice(wake);
                continue;
            }
            // Sleeps only while the word is still 0, so a stop between the check and the
            // call is not missed.
            if (futex_wait(at) == 0) {
                continue;  // woken by a stop, or spuriously: look again
            }
            const int error = errno;
            if (error == ETIMEDOUT) {
                return stop_word.load() == 0;
            }
            if (error != EINTR && error != EAGAIN) {
                futex_unusable = true;  // EAGAIN: the word changed already; EINTR: a signal
            }
        }
    }

    long futex_wait(const timespec& at) {
        if (const int injected = injected_futex_error.load(std::memory_order_relaxed)) {
            errno = injected;
            return -1;
        }
        return syscall(SYS_futex, reinterpret_cast<int*>(&stop_word),
                       FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, 0, &at, nullptr,
                       FUTEX_BITSET_MATCH_ANY);
    }

    // The futex's stand-in: a sleep on the monotonic clock to the deadline, in slices short
    // enough that a stop request ends the wait soon, though nothing wakes it.
    static void sleep_slice(monotonic::time_point wake) {
        const monotonic::time_point slice_end = monotonic::now() + stop_slice;
        const timespec until = timespec_of(wake < slice_end ? wake : slice_end);
        // EINTR, or a failure: the caller's loop looks at the clock and the word again.
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
    }

    static constexpr std::chrono::milliseconds stop_slice{1};

    void stop() {
        stop_word.store(1);
        syscall(SYS_futex, reinterpret_cast<int*>(&stop_word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG,
                INT_MAX, nullptr, nullptr, 0);
    }
#else
    std::mutex mutex;
    std::condition_variable woken;
    std::atomic<bool> stopped{false};

    bool stop_requested() const {
        return stopped.load(std::memory_order_relaxed);
    }

    // False when a stop request ended the sleep.
    bool sleep_until(monotonic::time_point wake) {
        std::unique_lock<std::mutex> lock(mutex);
        return !woken.wait_until(lock, wake, [this] { return stopped.load(); });
    }

    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopped.store(true);
        }
        woken.notify_all();
    }
#endif
    WakeMargin coarse{WakeMargin::coarse};
    WakeMargin fine{WakeMargin::fine};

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
        if (platform_->stop_requested()) {
            return false;
        }
    }
    return !platform_->stop_requested();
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
    platform_->stop();
}

void cycle_wait_fail_futex_for_testing(int error) {
#if defined(__linux__)
    injected_futex_error.store(error);
#else
    static_cast<void>(error);
#endif
}

}  // namespace k7
