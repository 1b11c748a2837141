// What a real cell does to a gripper session: a master killed in OP, the cable pulled, a
// power cut, the adapter removed, emergency messages, and a close after an error. Each
// case ends with a new open that works without a power cycle of the gripper, on instant
// firmware and on firmware that acts on AL Control 5 ms or 30 ms late.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "child_process.h"
#include "e2e_support.h"

#ifndef MXK7_DEMO_PATH
#error "MXK7_DEMO_PATH must name the demo binary"
#endif

namespace backendtest {
namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

constexpr char serial_number[] = "K7-000123";
constexpr char software_version[] = "MX-K7_V2.3_2024.03.15";
constexpr char feedback_missing[] =
    "Missing valid PDO feedback for 3 consecutive cycles; close and reconnect";
constexpr char offline[] = "Slave offline or no longer in OP; close and reconnect";

const std::vector<std::string> two_slots = {"--object", "1C12:00=02", "--object", "1C12:02=0000",
                                            "--object", "1C13:00=02", "--object", "1C13:02=0000"};
// What an open and a close download on a gripper with two-slot assignments.
const std::vector<std::string> session_downloads = {"1C12:00=01", "1C13:00=01", "1C12:00=02",
                                                    "1C13:00=02"};

std::vector<std::string> joined(std::vector<std::string> first,
                                const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

std::vector<std::string> twice(const std::vector<std::string>& values) {
    return joined(values, values);
}

struct identity {
    std::string serial;
    std::string version;
};

identity identity_of(mxk7_device* handle) {
    char serial[MXK7_INFO_SIZE] = {};
    char version[MXK7_INFO_SIZE] = {};
    mxk7_info(handle, serial, version);
    return {serial, version};
}

// Opens, checks that the gripper answers, and closes: a session that works.
void open_read_close(const simtest::SimLink& link, identity* seen = nullptr) {
    open_result opened = open_physical(link);
    ASSERT_NE(opened.handle, nullptr) << opened.error;
    const read_result status = read_status(opened.handle.get());
    EXPECT_TRUE(status.ok) << status.error;
    const identity got = identity_of(opened.handle.get());
    EXPECT_EQ(got.serial, serial_number);
    EXPECT_EQ(got.version, software_version);
    if (seen != nullptr) {
        *seen = got;
    }
}

// Waits (bounded) until the handle has failed for good; its sticky text.
std::string sticky_error(mxk7_device* handle) {
    read_result last;
    eventually(
        [&] {
            last = read_status(handle);
            return !last.ok && last.error != "Stale feedback";
        },
        5s);
    return last.error;
}

// A physical handle that has come up: the field does its worst to it.
open_result open_in_op(const simtest::SimLink& link) {
    open_result opened = open_physical(link);
    if (opened.handle != nullptr) {
        EXPECT_TRUE(read_status(opened.handle.get()).ok);
    }
    return opened;
}

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// `mxk7_demo --adapter IF watch 100`, SIGKILLed once it prints a status line (in OP).
void kill_demo_in_op(const std::string& adapter) {
    const testsupport::ChildOutcome run = testsupport::run_until_output(
        {MXK7_DEMO_PATH, "--adapter", adapter, "watch", "100"}, "位置=", 10s);
    ASSERT_TRUE(run.killed) << "the demo never reached OP: " << run.out << run.err;
}

void ip_link(const std::string& interface, const char* state) {
    ASSERT_EQ(simtest::run_command({"ip", "link", "set", interface, state}), 0);
}

using field_event = void (*)(simtest::SimLink&);

struct field_case {
    const char* name;
    std::vector<std::string> sim_args;
    field_event happen;  // the field's doing, up to the point where a new open is due
    // Checks of the simulator's report after the final open and close.
    std::vector<std::string> downloads;  // every SDO download, in order
    const char* watchdog_expiries = "0";
    const char* emergencies = "0";
};

void PrintTo(const field_case& c, std::ostream* out) {
    *out << c.name;
}

// Two programs in a row, each opening and closing cleanly: the second one's first mailbox
// message carries counter 1 again, which the gripper takes for a repeat of the first
// program's last message unless its mailbox started afresh in INIT.
void next_program(simtest::SimLink& link) {
    for (int run = 0; run < 2; ++run) {
        const testsupport::ChildOutcome sn = testsupport::run_child(
            {MXK7_DEMO_PATH, "--adapter", link.master_interface(), "sn"}, "", 30s);
        EXPECT_EQ(sn.status, 0) << "program " << run + 1 << ": " << sn.err;
        EXPECT_NE(sn.out.find(std::string("SN=") + serial_number), std::string::npos) << sn.out;
    }
}

// The previous session's process dies in OP: its gripper's watchdog drops it to
// SAFE-OP with the error indication.
void killed_in_op(simtest::SimLink& link) {
    kill_demo_in_op(link.master_interface());
    std::this_thread::sleep_for(300ms);  // well past the 100 ms watchdog
}

// The cable out for 1 s during OP: the handle fails, the user closes it at once, and
// reconnects once the cable is back.
void cable_out(simtest::SimLink& link) {
    open_result opened = open_in_op(link);
    ASSERT_NE(opened.handle, nullptr) << opened.error;
    const auto pulled = clock_type::now();
    ip_link(link.master_interface(), "down");
    EXPECT_TRUE(ends_with(sticky_error(opened.handle.get()), "close and reconnect"));
    opened.handle.reset();
    std::this_thread::sleep_until(pulled + 1s);
    ip_link(link.master_interface(), "up");
    ASSERT_TRUE(simtest::wait_until_up(link.master_interface()));
    ASSERT_TRUE(simtest::wait_until_up(link.simulator_interface()));
    // The kernel takes a link's carrier events in batches up to a second apart, and until
    // it has, frames on the link can still be dropped, as on a freshly plugged cable
    // whose link is still settling. The reconnect comes after that, as a user's would.
    std::this_thread::sleep_for(1s);
}

// The gripper loses power during OP (after 30 cycles) and comes back at once.
void power_cycled(simtest::SimLink& link) {
    open_result opened = open_in_op(link);
    ASSERT_NE(opened.handle, nullptr) << opened.error;
    EXPECT_EQ(sticky_error(opened.handle.get()), feedback_missing);
}

// The adapter is pulled out during OP; another one (here: the same name) takes its place.
void adapter_removed(simtest::SimLink& link) {
    open_result opened = open_in_op(link);
    ASSERT_NE(opened.handle, nullptr) << opened.error;
    link.unplug();
    EXPECT_TRUE(ends_with(sticky_error(opened.handle.get()), "close and reconnect"));
    const auto closing = clock_type::now();
    opened.handle.reset();
    EXPECT_LT(clock_type::now() - closing, 3s) << "mxk7_close on a removed adapter";
    link.plug();
}

// An open with emergency messages in the mailbox: the identity is the same as without.
void open_with_emergencies(simtest::SimLink& link) {
    open_read_close(link);
}

// The gripper drops to SAFE-OP with an error during OP; the close must still restore
// the assignment counts and leave it in PRE-OP without the error.
void error_then_close(simtest::SimLink& link) {
    open_result opened = open_in_op(link);
    ASSERT_NE(opened.handle, nullptr) << opened.error;
    EXPECT_EQ(sticky_error(opened.handle.get()), offline);
    opened.handle.reset();
}

// Rows: name, simulator options, what happens, the report's downloads, watchdog
// expiries and emergencies after the final session.
// clang-format off
const field_case field_cases[] = {
    {"NextProgramAfterACleanClose", {}, next_program, {}},
    {"KilledInOp", {}, killed_in_op, {}, "1"},
    {"CableOut", {}, cable_out, {}, "1"},
    {"PowerCycled", {"--power-cycle-after-cycles", "30"}, power_cycled, {}},
    {"AdapterRemoved", {}, adapter_removed, {}, "1"},
    {"EmergencyBeforeTheFirstSdoAnswer", joined(two_slots, {"--emergencies", "1"}),
     open_with_emergencies, twice(session_downloads), "0", "1"},
    {"EmergenciesBeforeTheFirstTwo", joined(two_slots, {"--emergencies", "2"}),
     open_with_emergencies, twice(session_downloads), "0", "2"},
    {"EmergenciesBeforeEverySdoAnswer", joined(two_slots, {"--emergencies", "all"}),
     open_with_emergencies, twice(session_downloads), "0", nullptr},
    {"CloseAfterSafeOpWithError", joined(two_slots, {"--leave-op-after", "300", "--leave-op-error"}),
     error_then_close, twice(session_downloads)},
};
// clang-format on

class FieldRecovery : public testing::TestWithParam<std::tuple<field_case, int>> {};

TEST_P(FieldRecovery, ANewOpenWorksWithoutAPowerCycle) {
    SKIP_WITHOUT_SIM_LINK();
    const auto& [c, al_delay_ms] = GetParam();
    simtest::SimLink link(joined({"--al-delay-ms", std::to_string(al_delay_ms)}, c.sim_args));
    c.happen(link);
    if (HasFatalFailure()) {
        return;
    }
    open_read_close(link);

    const auto report = link.stop_and_report();
    EXPECT_EQ(report_value(report, "al_status"), "0x0002") << "left in PRE-OP without error";
    EXPECT_EQ(report_list(report, "sdo_downloads"), c.downloads);
    EXPECT_EQ(report_value(report, "watchdog_expiries"), c.watchdog_expiries);
    if (c.emergencies != nullptr) {
        EXPECT_EQ(report_value(report, "emergencies"), c.emergencies);
    } else {
        EXPECT_EQ(report_value(report, "emergencies"), report_value(report, "sdo_requests"))
            << "one in front of every answer";
    }
    if (c.happen == error_then_close) {
        // The error close reached PRE-OP without the indication (and restored the counts,
        // which PRE-OP alone allows) before the new open began.
        const auto changes = report_list(report, "al_status_changes");
        const std::vector<std::string> closed = {"0x0002", "0x0004", "0x0008", "0x0014", "0x0002"};
        ASSERT_GE(changes.size(), closed.size());
        EXPECT_EQ(std::vector<std::string>(changes.begin(), changes.begin() + 5), closed);
    }
    if (c.happen == power_cycled) {
        EXPECT_EQ(report_value(report, "power_cycles"), "1");
    }
}

// Emergencies aside, an open downloads and identifies exactly as it does without them.
TEST(FieldRecoveryBaseline, TwoSlotSessionsDownloadTheCountsAndNothingElse) {
    SKIP_WITHOUT_SIM_LINK();
    simtest::SimLink link(two_slots);
    open_read_close(link);
    EXPECT_EQ(report_list(link.stop_and_report(), "sdo_downloads"), session_downloads);
}

std::string case_name(const testing::TestParamInfo<std::tuple<field_case, int>>& info) {
    const int delay = std::get<1>(info.param);
    return std::string(std::get<0>(info.param).name) +
           (delay == 0 ? "_InstantFirmware" : "_AlDelay" + std::to_string(delay) + "ms");
}

INSTANTIATE_TEST_SUITE_P(Field, FieldRecovery,
                         testing::Combine(testing::ValuesIn(field_cases),
                                          testing::Values(0, 5, 30)),
                         case_name);

}  // namespace
}  // namespace backendtest
