// Faults of a gripper that was ready: each fails the handle for good with its text, and
// a fault short of the limit does not.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"

namespace backendtest {
namespace {

using namespace std::chrono_literals;

constexpr char offline[] = "Slave offline or no longer in OP; close and reconnect";
constexpr char feedback_missing[] =
    "Missing valid PDO feedback for 3 consecutive cycles; close and reconnect";
constexpr char echo_timed_out[] = "Target echo timed out; close and reconnect";

struct runtime_case {
    const char* name;
    std::vector<std::string> sim_args;
    bool by_move;               // the fault shows in a move; else in reads after a while
    const char* text;           // sticky text afterwards
    bool answers_after = true;  // the gripper still sees the shutdown's PRE-OP request
};

// Names the case in test listings.
void PrintTo(const runtime_case& c, std::ostream* out) {
    *out << c.name;
}

class RuntimeFailure : public testing::TestWithParam<runtime_case> {};

TEST_P(RuntimeFailure, FailsTheHandleForGood) {
    SKIP_WITHOUT_SIM_LINK();
    const runtime_case& c = GetParam();
    simtest::SimLink link(c.sim_args);
    open_result opened = open_physical(link);
    ASSERT_NE(opened.handle, nullptr) << opened.error;
    mxk7_device* handle = opened.handle.get();
    ASSERT_TRUE(read_status(handle).ok);

    if (c.by_move) {
        char error[MXK7_ERROR_SIZE] = {};
        EXPECT_EQ(mxk7_move(handle, 2048, 1000, -1, error), -1);
        EXPECT_STREQ(error, c.text);
    } else {
        read_result last;
        EXPECT_TRUE(eventually(
            [&] {
                last = read_status(handle);
                return !last.ok && last.error != "Stale feedback";
            },
            5s));
        EXPECT_EQ(last.error, c.text);
    }
    // Sticky for reads and moves alike.
    EXPECT_EQ(read_status(handle).error, c.text);
    char error[MXK7_ERROR_SIZE] = {};
    EXPECT_EQ(mxk7_move(handle, 100, 1000, -1, error), -1);
    EXPECT_STREQ(error, c.text);

    opened.handle.reset();
    if (c.answers_after) {
        const auto writes = report_list(link.stop_and_report(), "al_control_writes");
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes.back(), "0x0012");
    }
}

// Rows: name, simulator options, shown by a move, text[, gripper still answers].
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Backend, RuntimeFailure,
    testing::Values(
        runtime_case{"LeavesOp", {"--leave-op-after", "300"}, false, offline},
        runtime_case{"LeavesOpWithError", {"--leave-op-after", "300", "--leave-op-error"}, false, offline},
        runtime_case{"ThreeCyclesLost", {"--lose-run-at", "300:3"}, false, feedback_missing},
        runtime_case{"FallsSilent", {"--silent-after", "300"}, false, feedback_missing, false},
        runtime_case{"FrozenEcho", {"--frozen-echo"}, true, echo_timed_out}),
    [](const testing::TestParamInfo<runtime_case>& p) { return p.param.name; });
// clang-format on

TEST(RuntimeFaults, TwoLostCyclesInARowAreTolerated) {
    SKIP_WITHOUT_SIM_LINK();
    simtest::SimLink link({"--lose-run-at", "300:2"});
    open_result opened = open_physical(link);
    ASSERT_NE(opened.handle, nullptr) << opened.error;
    mxk7_device* handle = opened.handle.get();
    // Well past the loss; every read succeeds.
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    while (std::chrono::steady_clock::now() < until) {
        const read_result r = read_status(handle);
        ASSERT_TRUE(r.ok) << r.error;
        std::this_thread::sleep_for(20ms);
    }
    char error[MXK7_ERROR_SIZE] = {};
    EXPECT_EQ(mxk7_move(handle, 1000, 5000, -1, error), 0) << error;
    opened.handle.reset();
    EXPECT_EQ(report_value(link.stop_and_report(), "lost_cycles"), "2");
}

}  // namespace
}  // namespace backendtest
