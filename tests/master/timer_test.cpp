#include <gtest/gtest.h>

#include <chrono>

#include "master/timer.h"

namespace {

TEST(Timer, DeadlineCarriesMicrosecondsIntoSeconds) {
    const deadline at{5, 900000};
    const deadline until = deadline_after(at, 2500000);
    EXPECT_EQ(until.sec, 8U);
    EXPECT_EQ(until.usec, 400000U);
    EXPECT_FALSE(deadline_reached({8, 399999}, until));
    EXPECT_TRUE(deadline_reached({8, 400000}, until));
    EXPECT_TRUE(deadline_reached({9, 0}, until));
    EXPECT_FALSE(deadline_reached({7, 999999}, until));

    const deadline exact = deadline_after({1, 999999}, 1);
    EXPECT_EQ(exact.sec, 2U);
    EXPECT_EQ(exact.usec, 0U);
}

TEST(Timer, CounterMicrosecondsSplitIntoTruncatedParts) {
    const deadline t = deadline_from_microseconds(5900000.75);
    EXPECT_EQ(t.sec, 5U);
    EXPECT_EQ(t.usec, 900000U);
}

TEST(Timer, BusySleepWaitsAtLeastItsTimeAndTimerExpires) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(busy_sleep_us(2000), 0);
    // The clock is read in whole microseconds, so the start may lie up to 1 us back.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(1999));

    deadline until{};
    timer_start(&until, 1000);
    busy_sleep_us(1000);
    EXPECT_TRUE(timer_is_expired(&until));
}

}  // namespace
