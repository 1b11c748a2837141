// The two waits of the interface that end by time: 8 s for the first feedback of an open,
// 2 s for the echo of a move. Slow by design, so few.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "scripted_bus.h"

namespace {

using namespace coretest;
using monotonic = std::chrono::steady_clock;

TEST(Timeouts, OpenGivesUpAfterEightSecondsWithoutValidFeedback) {
    auto probe = std::make_shared<BusProbe>();
    char error[256] = {};
    const auto start = monotonic::now();
    handle_ptr handle = open_scripted(
        probe,
        [](std::uint64_t cycle, const k7::command_frame&, mxk7_status&) {
            return cycle % 2 == 0 ? int{k7::exchange_invalid} : int{k7::exchange_offline};
        },
        error, {}, true);
    const auto elapsed = monotonic::now() - start;
    EXPECT_FALSE(handle);
    EXPECT_STREQ(error, "Timed out waiting for OP, complete working counter and valid K7 feedback");
    EXPECT_GE(elapsed, 8s);
    EXPECT_LT(elapsed, 60s);
    EXPECT_TRUE(probe->destroyed.load());
    EXPECT_GT(probe->exchanges.load(), 100u) << "the thread kept trying while the open waited";

    // The time-out released the physical claim.
    handle_ptr next = open_scripted(std::make_shared<BusProbe>(), echo, error, {}, true);
    EXPECT_TRUE(next) << error;
}

TEST(Timeouts, MoveWithoutEchoFailsTheHandleAfterTwoSeconds) {
    auto probe = std::make_shared<BusProbe>();
    // A gripper that executes the commanded code but never takes the new target.
    handle_ptr handle = open_scripted(
        probe,
        [](std::uint64_t, const k7::command_frame& frame, mxk7_status& feedback) {
            feedback = echo_of(frame);
            feedback.target = 0;
            feedback.position = 0;
            return int{k7::exchange_ok};
        },
        nullptr);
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

    const std::string echo_text = "Target echo timed out; close and reconnect";
    char error[256] = {};
    const auto start = monotonic::now();
    EXPECT_EQ(mxk7_move(handle.get(), 2048, 500, 30, error), -1);
    const auto elapsed = monotonic::now() - start;
    reader.join();
    EXPECT_EQ(error, echo_text);
    EXPECT_GE(elapsed, 2s);
    EXPECT_LT(elapsed, 30s);
    EXPECT_TRUE(seen_unechoed.load());

    // Failed for good, and the cycle thread has stopped sending.
    char again[256] = {};
    EXPECT_EQ(mxk7_move(handle.get(), 0, 0, -1, again), -1);
    EXPECT_EQ(again, echo_text);
    mxk7_status status{};
    EXPECT_EQ(mxk7_read(handle.get(), &status, again), -1);
    EXPECT_EQ(again, echo_text);
    const std::uint64_t sent = probe->exchanges.load();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(probe->exchanges.load(), sent);
}

}  // namespace
