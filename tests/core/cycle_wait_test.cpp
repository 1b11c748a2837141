// The cycle's wait: until a deadline on the monotonic clock or a stop request, plain or
// precise, and the margin a precise wait learns. Only lower bounds on time are checked
// tightly; the upper ones leave room for a loaded machine.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/cycle_wait.h"
#include "platform/cycle_wait_testing.h"
#include "scripted_bus.h"

#if defined(__linux__)
#include <time.h>

#include <cerrno>
#endif

namespace {

using namespace std::chrono_literals;
using k7::monotonic;
using k7::WakeMargin;

constexpr k7::wake_kind both_kinds[] = {k7::wake_kind::plain, k7::wake_kind::precise};

const char* name_of(k7::wake_kind kind) {
    return kind == k7::wake_kind::plain ? "plain" : "precise";
}

TEST(WakeMargin, FollowsTheLatestWakeUpAndFadesBackDown) {
    WakeMargin margin(WakeMargin::coarse);
    EXPECT_EQ(margin.current(), 190us);  // the initial peak and the guard
    margin.learn(200us);
    EXPECT_EQ(margin.current(), 240us);
    margin.learn(10us);  // one quick wake-up lowers it only by the fade
    EXPECT_EQ(margin.current(), 239500ns);
    for (int i = 0; i < 1000; ++i) {
        margin.learn(10us);
    }
    EXPECT_EQ(margin.current(), 50us);  // faded to the wake-ups seen, plus the guard
}

TEST(WakeMargin, StaysWithinItsFloorAndCeiling) {
    WakeMargin margin(WakeMargin::fine);
    for (int i = 0; i < 1000; ++i) {
        margin.learn(-5us);  // an early return counts as on time
    }
    EXPECT_EQ(margin.current(), 10us);  // the guard alone, and the floor
    // A preemption of milliseconds is not learnt beyond the ceiling.
    margin.learn(5ms);
    EXPECT_EQ(margin.current(), 50us);
}

TEST(CycleWait, EndsAtTheDeadlineNeverBefore) {
    for (const k7::wake_kind kind : both_kinds) {
        SCOPED_TRACE(name_of(kind));
        k7::CycleWait wait;
        for (const auto length : {-1ms, 0ms, 1ms, 3ms, 15ms}) {
            const auto deadline = monotonic::now() + length;
            EXPECT_TRUE(wait.until(deadline, kind));
            EXPECT_GE(monotonic::now(), deadline);
            EXPECT_LT(monotonic::now(), deadline + 5s);
        }
    }
}

TEST(CycleWait, StopEndsTheWaitAtOnceAndEveryLaterOne) {
    for (const k7::wake_kind kind : both_kinds) {
        SCOPED_TRACE(name_of(kind));
        k7::CycleWait wait;
        const auto start = monotonic::now();
        auto waiting = std::async(std::launch::async,
                                  [&] { return wait.until(monotonic::now() + 60s, kind); });
        std::this_thread::sleep_for(20ms);
        wait.request_stop();
        EXPECT_FALSE(waiting.get());
        EXPECT_LT(monotonic::now() - start, 30s);
        // A stop is never undone: the next wait returns at once.
        EXPECT_FALSE(wait.until(monotonic::now() + 60s, kind));
        EXPECT_LT(monotonic::now() - start, 30s);
    }
}

#if defined(__linux__)
double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// A futex that fails at once (ENOSYS under a filter, say) must not turn the wait into a
// spin that never looks at the clock: it sleeps to its deadline all the same, and a stop
// still ends it.
TEST(CycleWait, FailingFutexStillSleepsToTheDeadline) {
    struct restore {
        ~restore() { k7::cycle_wait_fail_futex_for_testing(0); }
    } restored;
    for (const int error : {ENOSYS, EINVAL, EFAULT}) {
        SCOPED_TRACE(error);
        k7::cycle_wait_fail_futex_for_testing(error);
        for (const k7::wake_kind kind : both_kinds) {
            SCOPED_TRACE(name_of(kind));
            k7::CycleWait wait;
            const double cpu_before = thread_cpu_ms();
            const auto deadline = monotonic::now() + 50ms;
            EXPECT_TRUE(wait.until(deadline, kind));
            EXPECT_GE(monotonic::now(), deadline);
            EXPECT_LT(monotonic::now(), deadline + 5s);
            // A spin would take about all of the 50 ms; a sleep, well under a millisecond
            // besides the precise wait's last stretch.
            EXPECT_LT(thread_cpu_ms() - cpu_before, 15.0);

            auto waiting = std::async(std::launch::async,
                                      [&] { return wait.until(monotonic::now() + 60s, kind); });
            std::this_thread::sleep_for(20ms);
            wait.request_stop();
            EXPECT_FALSE(waiting.get());
        }
    }
}
#endif

// The device's cycle with a bus that wants a precise wake keeps its period: a cycle that
// did not wait, or ran ahead of its schedule, would make 50 periods shorter. (Whether a
// wait ends before its deadline is checked above; here a preempted first cycle may
// shorten the span by up to a period.)
TEST(CycleWait, PreciseCycleRunsAtItsPeriod) {
    std::mutex mutex;
    std::vector<monotonic::time_point> starts;
    auto record = [&](std::uint64_t, const k7::command_frame& frame, mxk7_status& feedback) {
        std::lock_guard<std::mutex> lock(mutex);
        starts.push_back(monotonic::now());
        feedback = coretest::echo_of(frame);
        return int{k7::exchange_ok};
    };
    auto probe = std::make_shared<coretest::BusProbe>();
    coretest::BusOptions options;
    options.period_us = 2000;
    options.precise_wake = true;
    coretest::handle_ptr handle = coretest::open_scripted(probe, record, nullptr, options);
    ASSERT_TRUE(handle);
    ASSERT_TRUE(probe->wait_for_exchanges(51));
    handle.reset();
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_GE(starts[50] - starts[0], 49 * 2ms);
}

}  // namespace
