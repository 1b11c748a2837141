// Discovery, state control and SDO transfers over a real veth pair against the simulator
// program, each session captured with dumpcap and judged by tshark's dissector: no
// malformed frame, no expert warning or error.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "master/coe.h"
#include "master/datagram.h"
#include "master/discovery.h"
#include "master/slaves.h"
#include "sim_link.h"
#include "stdout_capture.h"
#include "temp_directory.h"

namespace {
// The master these tests drive over veth.
ecat_master_state tested_master;
}  // namespace

namespace {

// Empty means the tests may run. main stores the first unmet precondition here before
// RUN_ALL_TESTS, and SetUp turns any text into a skip of that test.
std::string skip_reason;
// Folder for the capture files, set by main once the temporary directory exists. It stays empty
// when the tests are skipped, so only code past the skip check in SetUp may build paths from it.
std::string work_directory;

// A shell pipeline's standard output (tshark's notes on standard error are dropped).
std::string shell_output(const std::string& command) {
    std::string output;
    // The parentheses make the redirection cover every stage of a pipeline; without them only the
    // last command, such as wc, would lose its standard error.
    simtest::run_command({"sh", "-c", "(" + command + ") 2>/dev/null"}, &output, 60000);
    return output;
}

// The source address 01:01:01:01:01:01 is what the port always sends (replies are told
// from the port's own frames by its bytes 8-9); the Ethernet dissector warns about every
// such frame because the address has the group bit set. That warning is expected; any
// other warning or error is not.
const std::string group_source_warning = "Source MAC must not be a group address";

// Expert summaries of warning and error level in tshark's expert statistics.
std::vector<std::string> serious_expert_summaries(const std::string& statistics) {
    // Works as a two-state line reader: a group heading switches collecting on or off, and the
    // lines below belong to that group until the next heading. For example, after "Warns (3)" the
    // ruler, the "Frequency" column heading and blank lines are dropped and each remaining line is
    // kept; a following "Chats (5)" ends the collecting.
    std::vector<std::string> summaries;
    std::istringstream lines(statistics);
    std::string line;
    bool serious = false;
    while (std::getline(lines, line)) {
        // rfind with position 0 can match only at the start of the line, so a summary that merely
        // contains "Errors (" further in does not switch the group.
        if (line.rfind("Errors (", 0) == 0 || line.rfind("Warns (", 0) == 0) {
            serious = true;
        } else if (line.rfind("Notes (", 0) == 0 || line.rfind("Chats (", 0) == 0 ||
                   line.rfind("Comments (", 0) == 0) {
            serious = false;
        } else if (serious && line.find("Frequency") == std::string::npos &&
                   line.find("====") == std::string::npos &&
                   line.find_first_not_of(' ') != std::string::npos) {
            summaries.push_back(line);
        }
    }
    return summaries;
}

// The dissector's verdict on a capture: EtherCAT frames present, none malformed, no
// expert information of warning level or above but the expected one.
void expect_clean_capture(const std::string& path, int minimum_frames) {
    // wc prints a number even when no frame matches, so std::stoi below gets digits to parse.
    const std::string frames =
        shell_output("tshark -r '" + path + "' -Y ecat -T fields -e frame.number | wc -l");
    // This lower bound gives the later checks their meaning: an empty capture would also have no
    // malformed frames and no warnings.
    EXPECT_GE(std::stoi(frames), minimum_frames) << path;
    const std::string malformed =
        shell_output("tshark -r '" + path + "' -Y _ws.malformed -T fields -e frame.number");
    EXPECT_EQ(malformed, "") << "malformed frames in " << path;
    const std::string statistics = shell_output("tshark -r '" + path + "' -q -z expert");
    // The expected warning is filtered by its text, not by its count, so it may occur for any
    // number of frames while one different summary still fails the test.
    for (const std::string& summary : serious_expert_summaries(statistics)) {
        EXPECT_NE(summary.find(group_source_warning), std::string::npos) << path << ": " << summary;
    }
}

// The PDI control bytes are the simulator's own; the tests compare the rest.
std::string without_pdi(const std::string& lines) {
    // Only the two digits after "pdi=0x" are masked, so "act=0x01, pdi=0x0A" becomes "act=0x01,
    // pdi=.." and the other registers are still compared exactly.
    return std::regex_replace(lines, std::regex("pdi=0x[0-9A-F]{2}"), "pdi=..");
}

// Runs discovery for one slave position and hands back both outcomes: the printed text as the
// return value and the call's own result through the reference.
std::string discover(std::uint16_t slave, int& result) {
    return testsupport::captured_stdout(
        [&] { result = ecat_config_mailbox_slave(&tested_master.context, slave); });
}

const std::string start_line = "ecat_discovery: Starting slave detection with timeout=20000 us\n";

// Expected text for one broadcast read. A retry shows up as another pair of lines with the next
// index, so brd_lines(1, -1) + brd_lines(2, -1) describes two unanswered attempts.
std::string brd_lines(int index, int wkc) {
    return "port_BRD: Sending BRD frame, idx=" + std::to_string(index) +
           ", ADO=0x0000, timeout=100000 us\nport_BRD: port_transceive returned wkc=" +
           std::to_string(wkc) + "\n";
}

// All tests share the one tested_master, so each must start from a reset state and leave the port
// closed. ecat_close can run several times on the same context: in the scenario, after each
// attempt and in TearDown.
class OverVeth : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!skip_reason.empty()) {
            GTEST_SKIP() << skip_reason;
        }
        ecat_reset_master_state(&tested_master);
    }
    void TearDown() override { ecat_close(&tested_master.context); }

    // Runs a scenario up to three times on a fresh link and passes on the first clean
    // run. The master's read time-out is 2 ms by design; a busy shared machine can now
    // and then delay one veth round trip past it, which a second run does not repeat.
    // A fault in the master fails every run.
    template <typename Scenario>
    void with_retries(Scenario scenario) {
        constexpr int attempts = 3;
        // Holds the failures of the current attempt only. A new array per attempt discards those
        // of earlier ones, so a late clean run is not spoiled by them.
        auto failures = std::make_unique<testing::TestPartResultArray>();
        for (int attempt = 1; attempt <= attempts; ++attempt) {
            failures = std::make_unique<testing::TestPartResultArray>();
            {
                // While this object lives, failed assertions on this thread go into the array
                // instead of failing the test. Its scope must end before the failures are reported
                // again below, or they would be intercepted too.
                testing::ScopedFakeTestPartResultReporter intercept(
                    testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                    failures.get());
                // A failed ASSERT inside the scenario returns from the lambda only, so control
                // still reaches the clean-up below.
                scenario();
            }
            // A scenario cut short by an ASSERT never reached its own ecat_close, so the port is
            // closed and the state reset here before the next attempt opens a new link.
            ecat_close(&tested_master.context);
            ecat_reset_master_state(&tested_master);
            if (failures->size() == 0) {
                if (attempt > 1) {
                    std::printf("note: clean on attempt %d of %d\n", attempt, attempts);
                }
                return;
            }
        }
        // Reached only when all three attempts failed. The last attempt's failures are reported
        // again at their original file and line, so the output points at the assertion and not at
        // this helper.
        for (int i = 0; i < failures->size(); ++i) {
            const testing::TestPartResult& failure = failures->GetTestPartResult(i);
            ADD_FAILURE_AT(failure.file_name() != nullptr ? failure.file_name() : "?",
                           failure.line_number())
                << failure.message();
        }
    }

    // Requests state 2 for slave 1 and waits up to 2000000 us for it. Call it after discover(1),
    // which fills the slave's entry. The comparison is exact, so a refusal reported as 0x0011
    // gives false.
    bool request_preop() {
        tested_master.slaves[1].state = 2;
        ecat_write_state(&tested_master.context, 1);
        return ecat_state_check(&tested_master.context, 1, 2, 2000000) == 2;
    }
};

TEST_F(OverVeth, OneGripperIsFoundBroughtToPreopAndItsObjectsTransfer) {
    with_retries([&] {
        simtest::SimLink link(std::vector<std::string>{});
        // The capture starts before ecat_init so that the first frames are recorded. Being
        // declared after the link, it is also destroyed first, while the interface still exists.
        simtest::Capture wire(link.master_interface(), work_directory + "/bring_up.pcap");
        ASSERT_EQ(ecat_init(&tested_master.context, link.master_interface().c_str()), 1)
            << port_open_error(&tested_master.port);
        int result = 0;
        const std::string out = discover(1, result);
        EXPECT_EQ(result, 1);
        // The whole output is compared, not just searched, so an extra retry or an unexpected
        // manual configuration line fails the run.
        EXPECT_EQ(without_pdi(out),
                  start_line + brd_lines(1, 1) +
                      "ecat_discovery: port_BRD returned wkc=1\n"
                      "  Slave 1: Current AL_Status=0x0001\n"
                      "  Reading mailbox SyncManager config from slave 1 (EEPROM loaded)\n"
                      "    SM0 (EEPROM): addr=0x1000, len=128, ctrl=0x26, act=0x01, pdi=..\n"
                      "    SM1 (EEPROM): addr=0x1080, len=128, ctrl=0x22, act=0x01, pdi=..\n"
                      "    SM0/SM1 already configured by EEPROM, skipping manual config\n");
        EXPECT_EQ(tested_master.slaves[1].station_address, 0x1001);
        ASSERT_TRUE(request_preop());

        char name[33] = {};
        // size goes in as the room available and comes back as the bytes received, so it is set
        // again before every read. Offering 32 of the 33 zeroed bytes keeps a terminator;
        // "Zentrak1" comes back with size 8.
        int size = 32;
        EXPECT_EQ(coe_sdo_read(&tested_master.context, 1, 0x1008, 0, false, &size, name, 50000), 1);
        EXPECT_EQ(std::string(name, static_cast<std::size_t>(size)), "Zentrak1");
        char serial[33] = {};
        size = 32;
        EXPECT_EQ(coe_sdo_read(&tested_master.context, 1, 0x8000, 4, false, &size, serial, 50000),
                  1);
        EXPECT_EQ(std::string(serial, static_cast<std::size_t>(size)), "K7-000123");

        const unsigned char zero = 0;
        const unsigned char one = 1;
        EXPECT_EQ(coe_sdo_write(&tested_master.context, 1, 0x1C12, 0, false, 1, &zero, 50000), 1);
        // Starts at 0xFF so that a read which leaves the buffer untouched cannot pass for the
        // expected 0.
        unsigned char count = 0xFF;
        size = 1;
        EXPECT_EQ(coe_sdo_read(&tested_master.context, 1, 0x1C12, 0, false, &size, &count, 50000),
                  1);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(coe_sdo_write(&tested_master.context, 1, 0x1C12, 0, false, 1, &one, 50000), 1);
        ecat_close(&tested_master.context);

        // The simulator's report confirms the transfers from the other side: the last write of 1
        // is what the object holds, and the one state request is the only one recorded, so
        // discovery itself sent none.
        const auto report = link.stop_and_report();
        EXPECT_EQ(report.at("al_control_writes"), "0x0002");
        EXPECT_EQ(report.at("object.1C12.00"), "01");
        // The capture is ended before tshark reads the file.
        wire.stop();
        expect_clean_capture(wire.path(), 20);
    });
}

// With both sync managers reading zero, discovery has to write the default configuration itself.
// The state change and the name read afterwards show that the mailboxes set up this way really
// work.
TEST_F(OverVeth, EmptyMailboxesAreConfiguredAndThenCarryTransfers) {
    with_retries([&] {
        simtest::SimLink link({"--mailbox-sm", "empty"});
        simtest::Capture wire(link.master_interface(), work_directory + "/empty_mailboxes.pcap");
        ASSERT_EQ(ecat_init(&tested_master.context, link.master_interface().c_str()), 1)
            << port_open_error(&tested_master.port);
        int result = 0;
        const std::string out = discover(1, result);
        EXPECT_EQ(result, 1);
        EXPECT_NE(without_pdi(out).find(
                      "    SM0 (EEPROM): addr=0x0000, len=0, ctrl=0x00, act=0x00, pdi=..\n"
                      "    SM1 (EEPROM): addr=0x0000, len=0, ctrl=0x00, act=0x00, pdi=..\n"
                      "    SM0 empty, using default Zentrak6 config\n"
                      "    SM1 empty, using default Zentrak6 config\n"
                      "    SM0/SM1 not configured by EEPROM, configuring manually...\n"
                      "    SM0/SM1 configured manually\n"),
                  std::string::npos)
            << out;
        ASSERT_TRUE(request_preop());
        char name[33] = {};
        int size = 32;
        EXPECT_EQ(coe_sdo_read(&tested_master.context, 1, 0x1008, 0, false, &size, name, 50000), 1);
        // Comparing as a C string relies on the zeroed buffer, whose last byte the read may not
        // fill.
        EXPECT_STREQ(name, "Zentrak1");
        ecat_close(&tested_master.context);
        wire.stop();
        expect_clean_capture(wire.path(), 20);
    });
}

// Only SM1 is empty here. The master takes default values for its own record, yet skips the manual
// configuration, since that is done only when neither is set up as in the previous test.
TEST_F(OverVeth, HalfSetMailboxesLeaveTheSlaveAlone) {
    with_retries([&] {
        simtest::SimLink link({"--mailbox-sm", "half"});
        simtest::Capture wire(link.master_interface(), work_directory + "/half_mailboxes.pcap");
        ASSERT_EQ(ecat_init(&tested_master.context, link.master_interface().c_str()), 1)
            << port_open_error(&tested_master.port);
        int result = 0;
        const std::string out = discover(1, result);
        EXPECT_EQ(result, 1);
        EXPECT_NE(out.find("    SM1 empty, using default Zentrak6 config\n"
                           "    SM0/SM1 already configured by EEPROM, skipping manual config\n"),
                  std::string::npos)
            << out;
        // The read mailbox values come from the defaults, as the slave reported SM1 empty.
        EXPECT_EQ(tested_master.slaves[1].mbx_read_address, 0x1080);
        EXPECT_EQ(tested_master.slaves[1].mbx_read_length, 128);
        ecat_close(&tested_master.context);
        wire.stop();
        // The minimum is lower than in the transfer tests because this session ends after
        // discovery.
        expect_clean_capture(wire.path(), 14);
    });
}

TEST_F(OverVeth, PositionBeyondTheSegmentAndRefusedState) {
    with_retries([&] {
        simtest::SimLink link({"--refuse", "preop"});
        simtest::Capture wire(link.master_interface(), work_directory + "/beyond_and_refused.pcap");
        ASSERT_EQ(ecat_init(&tested_master.context, link.master_interface().c_str()), 1)
            << port_open_error(&tested_master.port);
        int result = 0;
        // One slave answers, so the working counter is 1 and position 2 does not exist. Discovery
        // then returns 0 and prints no slave lines.
        std::string out = discover(2, result);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(out, start_line + brd_lines(1, 1) + "ecat_discovery: port_BRD returned wkc=1\n");
        out = discover(1, result);
        ASSERT_EQ(result, 1);
        // The request is made by hand instead of through request_preop because the test needs the
        // state value itself, not just success or failure.
        tested_master.slaves[1].state = 2;
        ecat_write_state(&tested_master.context, 1);
        const auto start = std::chrono::steady_clock::now();
        // 0x0011 is state 1 with the error indication bit 0x10 set: the slave stayed where it was
        // and refused the request.
        EXPECT_EQ(ecat_state_check(&tested_master.context, 1, 2, 2000000), 0x0011);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900))
            << "the error indication ends the wait early";
        EXPECT_EQ(tested_master.slaves[1].state, 0x0011);
        // The status code is a separate register that happens to hold the same number as the state
        // here.
        EXPECT_EQ(tested_master.slaves[1].al_status_code, 0x0011);
        ecat_close(&tested_master.context);
        wire.stop();
        expect_clean_capture(wire.path(), 14);
    });
}

TEST_F(OverVeth, NoSlaveAnswersWhenTheSimulatorHasStopped) {
    with_retries([&] {
        simtest::SimLink link(std::vector<std::string>{});
        // Stops the simulator but keeps the link object, so the port can still open the interface
        // and send frames that nobody answers.
        link.stop_and_report();
        simtest::Capture wire(link.master_interface(), work_directory + "/no_slave.pcap");
        ASSERT_EQ(ecat_init(&tested_master.context, link.master_interface().c_str()), 1)
            << port_open_error(&tested_master.port);
        int result = 0;
        const std::string out = discover(1, result);
        EXPECT_EQ(result, no_frame);
        // Three broadcasts with indexes 1 to 3 each end without a reply before discovery gives up.
        // Those three sent frames are also the minimum expected in the capture.
        EXPECT_EQ(out, start_line + brd_lines(1, -1) + brd_lines(2, -1) + brd_lines(3, -1) +
                           "ecat_discovery: port_BRD returned wkc=-1\n");
        EXPECT_EQ(tested_master.slave_count, 0);
        ecat_close(&tested_master.context);
        wire.stop();
        expect_clean_capture(wire.path(), 3);
    });
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests returns before any set-up, so it works without a network namespace or the
    // capture tools.
    if (::testing::GTEST_FLAG(list_tests)) {
        return RUN_ALL_TESTS();
    }
    skip_reason = simtest::integration_skip_reason();
    if (skip_reason.empty()) {
        std::string why;
        // The namespace is entered before any test runs, so every link and capture is created
        // inside it.
        if (!simtest::enter_private_netns(&why)) {
            skip_reason = "no private network namespace: " + why;
        }
    }
    // Each check runs only while no reason is set, so the first obstacle found is the one
    // reported.
    if (skip_reason.empty() &&
        (!simtest::have_program("dumpcap") || !simtest::have_program("tshark"))) {
        skip_reason = "dumpcap and tshark are needed to judge the frames";
    }
    // The captures go with the folder when the run ends, passed or failed.
    std::optional<testsupport::TempDirectory> work;
    if (skip_reason.empty()) {
        try {
            // The optional lives in main, so the folder outlasts all tests and is removed only
            // when main returns.
            work.emplace("mxk7-master");
            work_directory = work->path();
        } catch (const std::runtime_error& e) {
            skip_reason = e.what();
        }
    }
    // The tests are run even with a skip reason set, so that each one is reported as skipped with
    // that text.
    return RUN_ALL_TESTS();
}
