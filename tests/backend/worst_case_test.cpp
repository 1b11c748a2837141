// The worst cases of mxk7.h's table "With the gripper gone": the link falls silent at
// each step of an open, of a close and of the commands (the simulator stops answering at
// a chosen frame and says when), and each call must return within its bound, measured
// from the moment the gripper went. The bounds are the header's figures computed from the
// code, plus the header's allowance for a busy machine.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"

namespace backendtest {
namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

constexpr char feedback_missing[] =
    "Missing valid PDO feedback for 3 consecutive cycles; close and reconnect";

// The header's allowance above the figure computed from the code: 5 % and 100 ms, for
// the kernel's close of the capture (15..60 ms) and a busy machine's wake-ups.
double bound_ms(double computed_ms) {
    return computed_ms * 1.05 + 100.0;
}

// The simulator's clock and steady_clock are both the monotonic clock.
std::int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(steady::now().time_since_epoch())
        .count();
}

// When the simulator stopped answering, from its report; -1 when it never did.
std::int64_t silent_since_us(const std::map<std::string, std::string>& report) {
    const std::string value = report_value(report, "silent_since_us");
    if (value == "none" || value == "(missing)") {
        return -1;
    }
    return std::strtoll(value.c_str(), nullptr, 10);
}

// An open whose gripper goes at one step: the link is silent from that step's first frame.
struct open_case {
    const char* name;
    std::string silent_at;  // the simulator's --silent-at
    double computed_ms;     // the header's figure for what is left of the open from there
    const char* text;
};

void PrintTo(const open_case& c, std::ostream* out) {
    *out << c.name;
}

class WorstCaseOpen : public testing::TestWithParam<open_case> {};

TEST_P(WorstCaseOpen, ReturnsWithinItsBoundOfTheGripperGoing) {
    SKIP_WITHOUT_SIM_LINK();
    const open_case& c = GetParam();
    simtest::SimLink link({"--silent-at", c.silent_at});
    open_result opened = open_physical(link);
    const std::int64_t returned = now_us();
    EXPECT_EQ(opened.handle, nullptr);
    EXPECT_EQ(opened.error, c.text);
    const std::int64_t silent = silent_since_us(link.stop_and_report());
    ASSERT_GE(silent, 0) << "the link never fell silent";
    const double took_ms = static_cast<double>(returned - silent) / 1000.0;
    RecordProperty("took_ms", std::to_string(took_ms));
    std::printf("open, gone at %-28s %8.1f ms (computed %6.0f, bound %6.0f)\n", c.name, took_ms,
                c.computed_ms, bound_ms(c.computed_ms));
    EXPECT_LE(took_ms, bound_ms(c.computed_ms));
}

// Rows: the step, where the silence begins, the header's figure, the open's text.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    WorstCase, WorstCaseOpen,
    testing::Values(
        open_case{"Count", "brd:0x0000", 300, "Selected EtherCAT position not found"},
        open_case{"AfterTheCount", "apwr:0x0010", 2362, "Slave did not reach PRE-OP"},
        open_case{"PreOpRequest", "fpwr:0x0120=2", 2041, "Slave did not reach PRE-OP"},
        open_case{"NameCheck", "fpwr:0x1000", 144, "Selected slave is not Zentrak1"},
        open_case{"IdentityUploads", "fpwr:0x1000#2", 2761, "Invalid PDO assignment"},
        open_case{"PdoCheck", "fpwr:0x1000@9=0x1C12", 2185, "Invalid PDO assignment"},
        open_case{"SyncManagerSetUp", "fpwr:0x0810", 2059, "SyncManager configuration failed"},
        open_case{"SafeOpRequest", "fpwr:0x0120=4", 4082, "Cannot reach SAFE-OP"},
        open_case{"FirstOutputImage", "fpwr:0x1100", 2059, "Initial PDO write failed"},
        open_case{"OpRequest", "fpwr:0x0120=8", 2565, "Cannot reach OP"},
        open_case{"FirstCycles", "fprd:0x1400", 10043,
                  "Timed out waiting for OP, complete working counter and valid K7 feedback"}),
    [](const testing::TestParamInfo<open_case>& row) { return std::string(row.param.name); });
// clang-format on

// mxk7_close of a ready handle whose gripper went before the close, or at its request.
TEST(WorstCaseClose, ReturnsWithinItsBound) {
    SKIP_WITHOUT_SIM_LINK();
    constexpr double computed_ms = 2043;
    struct close_case {
        const char* name;
        std::vector<std::string> sim_args;
        bool failed_first;  // the handle has failed before the close
    };
    const close_case cases[] = {
        {"before the close", {"--silent-after", "300"}, true},
        {"at the close's PRE-OP request", {"--silent-at", "fpwr:0x0120=0x0012"}, false},
    };
    for (const close_case& c : cases) {
        SCOPED_TRACE(c.name);
        simtest::SimLink link(c.sim_args);
        open_result opened = open_physical(link);
        ASSERT_NE(opened.handle, nullptr) << opened.error;
        if (c.failed_first) {
            EXPECT_TRUE(eventually(
                [&] { return read_status(opened.handle.get()).error == feedback_missing; }, 5s));
        }
        const std::int64_t start = now_us();
        opened.handle.reset();
        const double took_ms = static_cast<double>(now_us() - start) / 1000.0;
        EXPECT_GE(silent_since_us(link.stop_and_report()), 0) << "the link never fell silent";
        std::printf("close, gone %-30s %8.1f ms (computed %6.0f, bound %6.0f)\n", c.name, took_ms,
                    computed_ms, bound_ms(computed_ms));
        EXPECT_LE(took_ms, bound_ms(computed_ms));
    }
}

// A move, a stop and a grip in progress when the gripper goes: each returns the sticky
// error within three cycles and one datagram's time-out of that moment.
TEST(WorstCaseCommands, ReturnWithinThreeCyclesOfTheGripperGoing) {
    SKIP_WITHOUT_SIM_LINK();
    constexpr double computed_ms = 32;
    struct command_case {
        const char* name;
        int (*call)(mxk7_device* handle, int round, char* error);
    };
    const command_case cases[] = {
        {"mxk7_move",
         [](mxk7_device* handle, int round, char* error) {
             return mxk7_move(handle, round % 2 == 0 ? 3000 : 500, 5000, -1, error);
         }},
        {"mxk7_stop",
         [](mxk7_device* handle, int, char* error) { return mxk7_stop(handle, error); }},
        // Slow and with a long time-out: the grip is still waiting when the gripper goes.
        {"mxk7_grip",
         [](mxk7_device* handle, int round, char* error) {
             mxk7_grip_result result{};
             result.size = sizeof result;
             return mxk7_grip(handle, round % 2 == 0 ? 4095 : 0, 20, -1, -1, -1, 20000, &result,
                              error);
         }},
    };
    for (const command_case& c : cases) {
        SCOPED_TRACE(c.name);
        simtest::SimLink link({"--silent-after", "300"});
        open_result opened = open_physical(link);
        ASSERT_NE(opened.handle, nullptr) << opened.error;
        // Calls one after another until one fails: that one met the gripper going, or
        // started after it went.
        char error[MXK7_ERROR_SIZE] = {};
        std::int64_t start = 0;
        std::int64_t end = 0;
        for (int round = 0; round < 100000; ++round) {
            error[0] = '\0';
            start = now_us();
            const int rc = c.call(opened.handle.get(), round, error);
            end = now_us();
            if (rc != 0) {
                break;
            }
        }
        EXPECT_STREQ(error, feedback_missing);
        opened.handle.reset();
        const std::int64_t silent = silent_since_us(link.stop_and_report());
        ASSERT_GE(silent, 0) << "the link never fell silent";
        const double took_ms = static_cast<double>(end - std::max(start, silent)) / 1000.0;
        std::printf(
            "%-9s in progress when the gripper goes %8.1f ms (computed %4.0f, bound %4.0f)\n",
            c.name, took_ms, computed_ms, bound_ms(computed_ms));
        EXPECT_LE(took_ms, bound_ms(computed_ms));
    }
}

}  // namespace
}  // namespace backendtest
