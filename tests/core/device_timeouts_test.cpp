// The waits of the interface that end by time: the first feedback of an open, the echo
// of a move. Each rule is checked with time-outs of milliseconds handed through the open's
// seam; one test keeps the real 8 s and 2 s that the exported functions use.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "scripted_bus.h"

namespace {

using namespace coretest;
using monotonic = std::chrono::steady_clock;

const std::string open_text =
    "Timed out waiting for OP, complete working counter and valid K7 feedback";
const std::string echo_text = "Target echo timed out; close and reconnect";

// Short enough to keep the suite fast, long enough for a sanitizer build on a loaded
// machine to run many cycles of 1 ms within each; feedback goes stale after the usual 250 ms.
constexpr k7::device_timeouts short_timeouts{300ms, 300ms};

handle_ptr open_with(const std::shared_ptr<BusProbe>& probe, exchange_script script, char* error,
                     const k7::device_timeouts& timeouts, bool physical = false) {
    return handle_ptr(k7::open_device(
        [&] { return std::make_unique<ScriptedBus>(probe, std::move(script), BusOptions{}); },
        physical, error, timeouts));
}

// A gripper that answers, but never with valid feedback.
int never_valid(std::uint64_t cycle, const k7::command_frame&, mxk7_status&) {
    return cycle % 2 == 0 ? int{k7::exchange_invalid} : int{k7::exchange_offline};
}

// A gripper that executes the commanded code but never takes the new target.
int never_echoes(std::uint64_t, const k7::command_frame& frame, mxk7_status& feedback) {
    feedback = echo_of(frame);
    feedback.target = 0;
    feedback.position = 0;
    return k7::exchange_ok;
}

// Opens without valid feedback and returns how long the open took.
monotonic::duration time_failed_open(const k7::device_timeouts& timeouts,
                                     const std::shared_ptr<BusProbe>& probe, bool physical) {
    char error[MXK7_ERROR_SIZE] = {};
    const auto start = monotonic::now();
    handle_ptr handle = open_with(probe, never_valid, error, timeouts, physical);
    const auto elapsed = monotonic::now() - start;
    EXPECT_FALSE(handle);
    EXPECT_EQ(error, open_text);
    EXPECT_TRUE(probe->destroyed.load());
    return elapsed;
}

// Moves on a handle whose gripper never echoes and returns how long the move took.
monotonic::duration time_unechoed_move(const k7::device_timeouts& timeouts) {
    handle_ptr handle = open_with(std::make_shared<BusProbe>(), never_echoes, nullptr, timeouts);
    EXPECT_TRUE(handle);
    if (!handle) {
        return {};
    }
    char error[MXK7_ERROR_SIZE] = {};
    const auto start = monotonic::now();
    EXPECT_EQ(mxk7_move(handle.get(), 2048, 500, 30, error), -1);
    const auto elapsed = monotonic::now() - start;
    EXPECT_EQ(error, echo_text);
    return elapsed;
}

TEST(Timeouts, OpenGivesUpAfterItsTimeoutWithoutValidFeedback) {
    auto probe = std::make_shared<BusProbe>();
    const auto elapsed = time_failed_open(short_timeouts, probe, true);
    EXPECT_GE(elapsed, short_timeouts.open);
    EXPECT_LT(elapsed, short_timeouts.open + 20s);
    EXPECT_GT(probe->exchanges.load(), 10u) << "the thread kept trying while the open waited";

    // The time-out released the physical claim.
    char error[MXK7_ERROR_SIZE] = {};
    handle_ptr next = open_with(std::make_shared<BusProbe>(), echo, error, short_timeouts, true);
    EXPECT_TRUE(next) << error;
}

TEST(Timeouts, MoveWithoutEchoFailsTheHandleAfterItsTimeout) {
    auto probe = std::make_shared<BusProbe>();
    handle_ptr handle = open_with(probe, never_echoes, nullptr, short_timeouts);
    ASSERT_TRUE(handle);

    // While the move waits, readers see the gripper's record: stored, but not an echo.
    std::atomic<bool> seen_unechoed{false};
    std::thread reader([&] {
        const auto give_up = monotonic::now() + 10s;
        while (!seen_unechoed.load() && monotonic::now() < give_up) {
            mxk7_status status{};
            if (mxk7_read(handle.get(), &status, nullptr) == 0 && status.command == 0xAA &&
                status.target == 0) {
                seen_unechoed = true;
            }
            std::this_thread::sleep_for(1ms);
        }
    });

    char error[MXK7_ERROR_SIZE] = {};
    const auto start = monotonic::now();
    EXPECT_EQ(mxk7_move(handle.get(), 2048, 500, 30, error), -1);
    const auto elapsed = monotonic::now() - start;
    reader.join();
    EXPECT_EQ(error, echo_text);
    EXPECT_GE(elapsed, short_timeouts.echo);
    EXPECT_LT(elapsed, short_timeouts.echo + 20s);
    EXPECT_TRUE(seen_unechoed.load());

    // Failed for good, and the cycle thread has stopped sending.
    char again[MXK7_ERROR_SIZE] = {};
    EXPECT_EQ(mxk7_move(handle.get(), 0, 0, -1, again), -1);
    EXPECT_EQ(again, echo_text);
    mxk7_status status{};
    EXPECT_EQ(mxk7_read(handle.get(), &status, again), -1);
    EXPECT_EQ(again, echo_text);
    // An exchange that began before the stop request may still be under way: let it end.
    std::this_thread::sleep_for(50ms);
    const std::uint64_t sent = probe->exchanges.load();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(probe->exchanges.load(), sent);
}

// The defaults, which mxk7_open uses: both waits side by side, so the test takes 8 s.
TEST(Timeouts, RealValuesAreEightSecondsForAnOpenAndTwoForAnEcho) {
    const k7::device_timeouts real{};
    auto probe = std::make_shared<BusProbe>();
    auto open =
        std::async(std::launch::async, [&] { return time_failed_open(real, probe, false); });
    const auto move_elapsed = time_unechoed_move(real);
    const auto open_elapsed = open.get();
    EXPECT_GE(move_elapsed, 2s);
    EXPECT_LT(move_elapsed, 30s);
    EXPECT_GE(open_elapsed, 8s);
    EXPECT_LT(open_elapsed, 60s);
}

}  // namespace
