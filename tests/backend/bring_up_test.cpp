// A physical gripper (the simulator on a veth pair) through the C interface: bring-up,
// identity, read, move, and what the shutdown leaves on the gripper.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace backendtest {
namespace {

using namespace std::chrono_literals;

TEST(BringUp, DefaultGripperOpensMovesAndIsTakenBackToPreOpOnClose) {
    SKIP_WITHOUT_SIM_LINK();
    simtest::SimLink link;
    open_result opened = open_physical(link);
    ASSERT_NE(opened.handle, nullptr) << opened.error;
    EXPECT_EQ(opened.error, "");
    mxk7_device* handle = opened.handle.get();

    char serial[MXK7_INFO_SIZE];
    char version[MXK7_INFO_SIZE];
    mxk7_info(handle, serial, version);
    EXPECT_STREQ(serial, "K7-000123");
    EXPECT_STREQ(version, "MX-K7_V2.3_2024.03.15");

    const read_result first = read_status(handle);
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_EQ(first.status.command, 0xA0);
    EXPECT_EQ(first.status.fault, 0);
    EXPECT_EQ(first.status.position, 0);
    EXPECT_EQ(first.status.target, 0);
    EXPECT_EQ(first.status.moving, 0);

    char error[MXK7_ERROR_SIZE] = {};
    ASSERT_EQ(mxk7_move(handle, 2048, 5000, 30, error), 0) << error;
    const read_result echoed = read_status(handle);
    ASSERT_TRUE(echoed.ok) << echoed.error;
    EXPECT_EQ(echoed.status.command, 0xAA);
    EXPECT_EQ(echoed.status.target, 2048);

    read_result last;
    EXPECT_TRUE(eventually(
        [&] {
            last = read_status(handle);
            return last.ok && last.status.moving == 0 && std::abs(last.status.position - 2048) <= 2;
        },
        15s))
        << "position " << last.status.position << " moving " << last.status.moving << " "
        << last.error;

    ASSERT_EQ(mxk7_move(handle, 100, 5000, -1, error), 0) << error;
    EXPECT_EQ(read_status(handle).status.command, 0xA1);

    opened.handle.reset();
    const auto report = link.stop_and_report();
    EXPECT_EQ(report_list(report, "al_control_writes"),
              (std::vector<std::string>{"0x0002", "0x0004", "0x0008", "0x0012"}));
    EXPECT_EQ(report_value(report, "al_status"), "0x0002");
    // A single-slot assignment is never written.
    EXPECT_EQ(report_value(report, "object.1C12.00"), "01");
    EXPECT_EQ(report_value(report, "object.1C13.00"), "01");
    EXPECT_EQ(report_value(report, "last_command"), "0xA1");
}

TEST(BringUp, TwoSlotAssignmentsAreReducedForTheRunAndRestoredOnClose) {
    SKIP_WITHOUT_SIM_LINK();
    simtest::SimLink link({"--object", "1C12:00=02", "--object", "1C12:02=0000", "--object",
                           "1C13:00=02", "--object", "1C13:02=0000"});
    {
        open_result opened = open_physical(link);
        ASSERT_NE(opened.handle, nullptr) << opened.error;
        EXPECT_TRUE(read_status(opened.handle.get()).ok);
    }
    const auto report = link.stop_and_report();
    EXPECT_EQ(report_value(report, "object.1C12.00"), "02");
    EXPECT_EQ(report_value(report, "object.1C13.00"), "02");
    const auto writes = report_list(report, "al_control_writes");
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back(), "0x0012");
}

// Grippers that differ from the default in ways the checks allow.
struct accepted_case {
    const char* name;
    std::vector<std::string> sim_args;
};

// Names the case in test listings.
void PrintTo(const accepted_case& c, std::ostream* out) {
    *out << c.name;
}

class AcceptedGripper : public testing::TestWithParam<accepted_case> {};

TEST_P(AcceptedGripper, Opens) {
    SKIP_WITHOUT_SIM_LINK();
    simtest::SimLink link(GetParam().sim_args);
    open_result opened = open_physical(link);
    ASSERT_NE(opened.handle, nullptr) << opened.error;
    EXPECT_TRUE(read_status(opened.handle.get()).ok);
}

// Mapping entries first..last of a PDO, all present and empty.
std::vector<std::string> empty_entries(const char* pdo, int first, int last) {
    std::vector<std::string> args;
    for (int i = first; i <= last; ++i) {
        char option[32];
        std::snprintf(option, sizeof option, "%s:%02X=00000000", pdo, i);
        args.insert(args.end(), {"--object", option});
    }
    return args;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    BringUp, AcceptedGripper,
    testing::Values(
        // "Zentrak1", a zero byte, then more: the name ends at the zero.
        accepted_case{"NameWithTerminatorAndTrailingBytes", {"--object", "1008:00=5A656E7472616B3100414243"}},
        // Extra mapping entries are allowed when empty, up to 15 entries in all.
        accepted_case{"EmptyThirdOutputEntry", joined({"--object", "1600:00=03"}, empty_entries("1600", 3, 3))},
        accepted_case{"FifteenInputEntriesThirteenEmpty", joined({"--object", "1A00:00=0F"}, empty_entries("1A00", 3, 15))},
        accepted_case{"OpAfter400ms", {"--state-delay", "op:400"}},
        accepted_case{"GripperFirstOfThreeSlaves", {"--slaves", "3", "--gripper-at", "0"}}),
    [](const testing::TestParamInfo<accepted_case>& p) { return p.param.name; });
// clang-format on

TEST(BringUp, StationSelectsThePhysicalPosition) {
    SKIP_WITHOUT_SIM_LINK();
    simtest::SimLink link({"--slaves", "3", "--gripper-at", "2"});
    {
        // The slave before the gripper answers registers only: no name, no PRE-OP mailbox.
        open_result wrong = open_physical(link, 1);
        EXPECT_EQ(wrong.handle, nullptr);
        EXPECT_NE(wrong.error, "");
    }
    open_result opened = open_physical(link, 2);
    ASSERT_NE(opened.handle, nullptr) << opened.error;
    char serial[MXK7_INFO_SIZE];
    mxk7_info(opened.handle.get(), serial, nullptr);
    EXPECT_STREQ(serial, "K7-000123");
}

// A failed open closes the adapter and releases the process's master: the next open of
// the same gripper works.
TEST(BringUp, FailedOpenLeavesTheAdapterFreeForTheNextOpen) {
    SKIP_WITHOUT_SIM_LINK();
    simtest::SimLink link;
    for (int station : {1, 199, 198}) {
        open_result failed = open_physical(link, station);
        EXPECT_EQ(failed.handle, nullptr) << station;
        EXPECT_EQ(failed.error, "Selected EtherCAT position not found") << station;
    }
    open_result opened = open_physical(link, 0);
    ASSERT_NE(opened.handle, nullptr) << opened.error;
    EXPECT_TRUE(read_status(opened.handle.get()).ok);
}

// Station 199 is refused before any frame goes out; 198 is looked for on the bus.
TEST(BringUp, Station199IsRefusedWithoutTrafficAnd198IsTried) {
    SKIP_WITHOUT_SIM_LINK();
    {
        simtest::SimLink link;
        EXPECT_EQ(open_physical(link, 199).error, "Selected EtherCAT position not found");
        EXPECT_EQ(report_value(link.stop_and_report(), "frames_received"), "0");
    }
    simtest::SimLink link;
    EXPECT_EQ(open_physical(link, 198).error, "Selected EtherCAT position not found");
    EXPECT_NE(report_value(link.stop_and_report(), "frames_received"), "0");
}

}  // namespace
}  // namespace backendtest
