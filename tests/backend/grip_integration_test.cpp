// Grips on a physical link, one table: the simulator's part in the jaw (or none), what
// happens during the grip and after its verdict, and what the C interface reports.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "real_part_rows.h"

namespace backendtest {
namespace {

using namespace std::chrono_literals;

constexpr char sticky_ending[] = "; close and reconnect";

using action = std::function<void(simtest::SimLink&, mxk7_device*)>;

struct grip_case {
    const char* name;
    std::vector<std::string> sim_args;
    int speed;
    int part_min;
    int part_max;
    action during;         // in a second thread, 300 ms into the grip
    int outcome;           // MXK7_GRIP_..., 0 when the grip fails
    const char* text;      // the failure's text, or how it ends
    int position;          // the verdict's position, -1 not checked
    action after;          // once the verdict is in
    bool held_at_the_end;  // what mxk7_holding says (eventually) after that
};

void PrintTo(const grip_case& c, std::ostream* out) {
    *out << c.name;
}

void stop_jaw(simtest::SimLink&, mxk7_device* handle) {
    char error[MXK7_ERROR_SIZE] = {};
    EXPECT_EQ(mxk7_stop(handle, error), 0) << error;
}

void pull_cable(simtest::SimLink& link, mxk7_device*) {
    EXPECT_EQ(simtest::run_command({"ip", "link", "set", link.master_interface(), "down"}), 0);
}

void take_part_out(simtest::SimLink& link, mxk7_device*) {
    ASSERT_EQ(kill(link.simulator_pid(), SIGUSR2), 0);
}

int holding(mxk7_device* handle) {
    char error[MXK7_ERROR_SIZE] = {};
    const int rc = mxk7_holding(handle, error);
    EXPECT_GE(rc, 0) << error;
    return rc;
}

class Grip : public testing::TestWithParam<grip_case> {};

TEST_P(Grip, OverTheWire) {
    SKIP_WITHOUT_SIM_LINK();
    const grip_case& c = GetParam();
    simtest::SimLink link(c.sim_args);
    open_result opened = open_physical(link);
    ASSERT_NE(opened.handle, nullptr) << opened.error;
    mxk7_device* handle = opened.handle.get();

    std::thread meanwhile;
    if (c.during) {
        meanwhile = std::thread([&] {
            std::this_thread::sleep_for(300ms);
            c.during(link, handle);
        });
    }
    mxk7_grip_result result{};
    result.size = sizeof result;
    char error[MXK7_ERROR_SIZE] = {};
    const int rc =
        mxk7_grip(handle, 3000, c.speed, 30, c.part_min, c.part_max, 10000, &result, error);
    if (meanwhile.joinable()) {
        meanwhile.join();
    }
    if (c.outcome == 0) {
        EXPECT_EQ(rc, -1);
        const std::string text = error;
        EXPECT_TRUE(text.size() >= std::strlen(c.text) &&
                    text.compare(text.size() - std::strlen(c.text), std::string::npos, c.text) == 0)
            << text;
        EXPECT_EQ(result.outcome, 0);
        return;
    }
    ASSERT_EQ(rc, 0) << error;
    EXPECT_EQ(result.outcome, c.outcome);
    if (c.position >= 0) {
        EXPECT_NEAR(result.position, c.position, 2);
    }
    EXPECT_EQ(result.status.position, result.position);
    EXPECT_EQ(result.status.fault, 0);
    EXPECT_LT(result.elapsed_ms, 5000);

    if (c.after) {
        c.after(link, handle);
    }
    if (c.held_at_the_end) {
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(holding(handle), 1) << "a part at rest stays held";
    } else {
        EXPECT_TRUE(eventually([&] { return holding(handle) == 0; }, 2s));
    }
}

// Rows: name, simulator options, speed, window, during the grip, outcome, text,
// position, after the verdict, still held.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Backend, Grip,
    testing::Values(
        grip_case{"Holding", {"--obstacle", "1500"}, 1000, 1400, 1600, {},
                  MXK7_GRIP_HOLDING, nullptr, 1500, {}, true},
        grip_case{"WrongPart", {"--obstacle", "1500"}, 1000, 2000, 2200, {},
                  MXK7_GRIP_WRONG_PART, nullptr, 1500, {}, false},
        grip_case{"NoPart", {}, 1000, 1400, 1600, {},
                  MXK7_GRIP_NO_PART, nullptr, 3000, {}, false},
        grip_case{"StoppedFromAnotherThread", {}, 20, -1, -1, stop_jaw,
                  MXK7_GRIP_STOPPED, nullptr, -1, {}, false},
        grip_case{"PartTakenOutWhileHeld", {"--obstacle", "1500"}, 1000, -1, -1, {},
                  MXK7_GRIP_HOLDING, nullptr, 1500, take_part_out, false},
        grip_case{"PartFallsOutWhileHeld", {"--obstacle", "1500", "--obstacle-lost-after", "1000"},
                  1000, -1, -1, {}, MXK7_GRIP_HOLDING, nullptr, 1500, {}, false},
        grip_case{"FaultDuringTheGrip", {"--fault-during-motion", "23"}, 1000, -1, -1, {},
                  0, "Gripper fault 23 during the grip", -1, {}, false},
        grip_case{"CableOutDuringTheGrip", {}, 20, -1, -1, pull_cable,
                  0, sticky_ending, -1, {}, false}),
    [](const testing::TestParamInfo<grip_case>& row) { return std::string(row.param.name); });
// clang-format on

// Parts like real ones, the rows the unit tests judge on the scripted bus: the verdict, the
// rest position, and a held part watched for 2 s (or lost within the row's time).
class RealParts : public testing::TestWithParam<realparts::row> {};

TEST_P(RealParts, OverTheWire) {
    SKIP_WITHOUT_SIM_LINK();
    const realparts::row& r = GetParam();
    simtest::SimLink link(r.sim_args);
    open_result opened = open_physical(link);
    ASSERT_NE(opened.handle, nullptr) << opened.error;
    realparts::grip_row(
        r, opened.handle.get(), [&] { ASSERT_EQ(kill(link.simulator_pid(), SIGUSR2), 0); }, 2s);
}

INSTANTIATE_TEST_SUITE_P(Backend, RealParts, testing::ValuesIn(realparts::rows()),
                         [](const testing::TestParamInfo<realparts::row>& row) {
                             return std::string(row.param.name);
                         });

TEST(RealPartsTimeOuts, AGripWaitingForAnotherEndsByItsOwnTimeOut) {
    SKIP_WITHOUT_SIM_LINK();
    simtest::SimLink link(std::vector<std::string>{});
    open_result opened = open_physical(link);
    ASSERT_NE(opened.handle, nullptr) << opened.error;
    realparts::waiting_grip_times_out(opened.handle.get());
}

TEST(RealPartsTimeOuts, TheStopAtATimeOutHaltsWithoutDrivingBack) {
    SKIP_WITHOUT_SIM_LINK();
    simtest::SimLink link(std::vector<std::string>{});
    open_result opened = open_physical(link);
    ASSERT_NE(opened.handle, nullptr) << opened.error;
    realparts::timeout_stop_halts_ahead(opened.handle.get(), 10000);
}

// The guides' grip example, run as its user runs it, against a part in the jaw.
TEST(GripExample, HoldsThePart) {
    SKIP_WITHOUT_SIM_LINK();
    simtest::SimLink link({"--obstacle", "1500"});
    std::string output;
    EXPECT_EQ(simtest::run_command({MXK7_GRIP_EXAMPLE, link.master_interface()}, &output, 20000), 0)
        << output;
    EXPECT_NE(output.find("holding at 1500, load 300 per mille, after "), std::string::npos)
        << output;
    EXPECT_NE(output.find("holding the part\n"), std::string::npos) << output;
}

}  // namespace
}  // namespace backendtest
