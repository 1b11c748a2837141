// Every way a physical open can fail, each with its exact text, and what the failed open
// leaves behind: the adapter closed (a second attempt meets the same fault, not a busy
// master or adapter), and a state request only when activation had begun.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace backendtest {
namespace {

struct failure_case {
    const char* name;
    std::vector<std::string> sim_args;
    int station;
    const char* text;
    bool activation_begun;  // the destructor then requests PRE-OP with acknowledge
    std::map<std::string, std::string> report;  // further report entries to check
    int attempts = 2;  // 1 where the simulator's late transition would reach the next one
};

// Names the case in test listings.
void PrintTo(const failure_case& c, std::ostream* out) {
    *out << c.name;
}

class OpenFailure : public testing::TestWithParam<failure_case> {};

TEST_P(OpenFailure, FailsWithItsTextAndCleansUp) {
    SKIP_WITHOUT_SIM_LINK();
    const failure_case& c = GetParam();
    simtest::SimLink link(c.sim_args);
    for (int attempt = 1; attempt <= c.attempts; ++attempt) {
        open_result opened = open_physical(link, c.station);
        EXPECT_EQ(opened.handle, nullptr) << "attempt " << attempt;
        EXPECT_EQ(opened.error, c.text) << "attempt " << attempt;
    }
    const auto report = link.stop_and_report();
    const auto writes = report_list(report, "al_control_writes");
    if (c.activation_begun) {
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes.back(), "0x0012");
    } else {
        for (const auto& w : writes) {
            EXPECT_NE(w, "0x0012") << "a state request after a failure before activation";
        }
    }
    for (const auto& [key, value] : c.report) {
        EXPECT_EQ(report_value(report, key), value) << key;
    }
}

const std::vector<std::string> two_output_slots = {"--object", "1C12:00=02", "--object",
                                                   "1C12:02=0000"};

std::vector<std::string> with_two_output_slots(std::vector<std::string> more) {
    std::vector<std::string> args = two_output_slots;
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Rows: name, simulator options, station, text, activation begun, report entries[, attempts].
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Backend, OpenFailure,
    testing::Values(
        // Opening and identification.
        failure_case{"SecondPositionOnASingleSlave", {}, 1, "Selected EtherCAT position not found", false, {}},
        failure_case{"PreOpRefused", {"--refuse", "preop"}, 0, "Slave did not reach PRE-OP", false, {}},
        failure_case{"PreOpTooLate", {"--state-delay", "preop:2500"}, 0, "Slave did not reach PRE-OP", false, {}, 1},
        failure_case{"OtherDeviceName", {"--device-name", "Zentrak2"}, 0, "Selected slave is not Zentrak1", false, {}},
        failure_case{"NameWithANinthCharacter", {"--device-name", "Zentrak10"}, 0, "Selected slave is not Zentrak1", false, {}},
        failure_case{"ShorterName", {"--device-name", "Zentrak"}, 0, "Selected slave is not Zentrak1", false, {}},
        failure_case{"NoDeviceName", {"--remove-object", "1008:00"}, 0, "Selected slave is not Zentrak1", false, {}},
        // Outputs (pass 0).
        failure_case{"AssignmentCount0", {"--object", "1C12:00=00"}, 0, "Invalid PDO assignment", true, {}},
        failure_case{"AssignmentCount3", {"--object", "1C12:00=03"}, 0, "Invalid PDO assignment", true, {}},
        failure_case{"AssignmentUnreadable", {"--remove-object", "1C12:00"}, 0, "Invalid PDO assignment", true, {}},
        failure_case{"FirstPdoNot1600", {"--object", "1C12:01=0116"}, 0, "Invalid PDO assignment", true, {}},
        failure_case{"OneMappingEntry", {"--object", "1600:00=01"}, 0, "Invalid PDO assignment", true, {}},
        failure_case{"SixteenMappingEntries", {"--object", "1600:00=10"}, 0, "Invalid PDO assignment", true, {}},
        failure_case{"SecondEntryDiffers", {"--object", "1600:02=C0010070"}, 0, "Unexpected PDO map", true, {}},
        failure_case{"ThirdEntryNotEmpty", {"--object", "1600:00=03", "--object", "1600:03=10000160"}, 0, "Unexpected PDO map", true, {}},
        failure_case{"ThirdEntryMissing", {"--object", "1600:00=03"}, 0, "Unexpected PDO map", true, {}},
        failure_case{"ExtraSlotNotEmpty", {"--object", "1C12:00=02", "--object", "1C12:02=0116"}, 0, "Extra PDO is not empty", true, {{"object.1C12.00", "02"}}},
        failure_case{"ExtraSlotMissing", {"--object", "1C12:00=02", "--remove-object", "1C12:02"}, 0, "Extra PDO is not empty", true, {{"object.1C12.00", "02"}}},
        failure_case{"CountNotAccepted", with_two_output_slots({"--readonly", "1C12:00"}), 0, "Cannot select single-slot assignment", true, {{"object.1C12.00", "02"}}},
        // Inputs (pass 1), some after the outputs' count was reduced: it is written back,
        // and the inputs' count is left alone.
        failure_case{"InputAssignmentCount0AfterReducedOutputs", with_two_output_slots({"--object", "1C13:00=00"}), 0, "Invalid PDO assignment", true, {{"object.1C12.00", "02"}, {"object.1C13.00", "00"}}},
        failure_case{"FirstInputPdoNot1A00", {"--object", "1C13:01=011A"}, 0, "Invalid PDO assignment", true, {}},
        failure_case{"InputEntryDiffersAfterReducedOutputs", with_two_output_slots({"--object", "1A00:01=10020060"}), 0, "Unexpected PDO map", true, {{"object.1C12.00", "02"}, {"object.1C13.00", "01"}}},
        failure_case{"InputCountNotAccepted", with_two_output_slots({"--object", "1C13:00=02", "--object", "1C13:02=0000", "--readonly", "1C13:00"}), 0, "Cannot select single-slot assignment", true, {{"object.1C12.00", "02"}, {"object.1C13.00", "02"}}},
        // PRE-OP with the error indication is not the PRE-OP asked for: the open stops
        // there, before the name is read.
        failure_case{"PreOpWithErrorIndication", {"--preop-error"}, 0, "Slave did not reach PRE-OP", false, {}},
        // State changes after the checks.
        failure_case{"SafeOpRefused", {"--refuse", "safeop"}, 0, "Cannot reach SAFE-OP", true, {}},
        failure_case{"SafeOpTooLate", {"--state-delay", "safeop:2500"}, 0, "Cannot reach SAFE-OP", true, {}},
        failure_case{"OpRefused", {"--refuse", "op"}, 0, "Cannot reach OP", true, {}},
        failure_case{"OpAfter600ms", {"--state-delay", "op:600"}, 0, "Cannot reach OP", true, {}}),
    [](const testing::TestParamInfo<failure_case>& p) { return p.param.name; });
// clang-format on

}  // namespace
}  // namespace backendtest
