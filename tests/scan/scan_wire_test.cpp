// The scan over a veth pair against the simulator program: through the port of a gripper
// this process runs, on a gripper an earlier session left in error (with the frames judged
// by tshark), beside an adapter that cannot be opened, and several scans of one adapter at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "e2e_support.h"
#include "temp_directory.h"

namespace backendtest {
namespace {

using namespace std::chrono_literals;

// The lambda captures nothing, so it converts to the plain callback mxk7_scan takes, and the
// vector reaches it through the user pointer. Both out parameters are optional: a caller that
// passes null just does not learn the count or the error text.
std::vector<mxk7_slave_info> scan(const std::string& adapter, int* result = nullptr,
                                  std::string* error = nullptr) {
    std::vector<mxk7_slave_info> entries;
    // Zeroed, so that the error reads as an empty string when the call writes nothing into it.
    char text[MXK7_ERROR_SIZE] = {};
    const int found = mxk7_scan(
        adapter.c_str(),
        [](const mxk7_slave_info* info, void* user) {
            // The entry is copied here, so the vector does not depend on how long info stays valid
            // after the callback.
            static_cast<std::vector<mxk7_slave_info>*>(user)->push_back(*info);
        },
        &entries, text);
    if (result != nullptr) {
        *result = found;
    }
    if (error != nullptr) {
        *error = text;
    }
    return entries;
}

// One thread runs the gripper while this one scans the same interface again and again. The scans
// must find it in OP, and the simulator's own count of lost cycles must stay at zero.
TEST(ScanWire, ScansBesideARunningGripperCostItNoCycle) {
    SKIP_WITHOUT_SIM_LINK();
    simtest::SimLink link({"--slaves", "2"});
    open_result opened = open_physical(link);
    ASSERT_NE(opened.handle, nullptr) << opened.error;
    session_result session;
    std::thread mover([&] { session = watch_and_move(opened.handle.get(), 3s, 5); });
    int scans = 0;
    // Scanning ends after 2.5 s, short of the 3 s handed to the session, so the scans fall beside
    // a running gripper.
    const auto until = std::chrono::steady_clock::now() + 2500ms;
    while (std::chrono::steady_clock::now() < until) {
        int result = 0;
        const std::vector<mxk7_slave_info> entries = scan(link.master_interface(), &result);
        ASSERT_EQ(result, 2);
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].is_gripper, 1);
        EXPECT_STREQ(entries[0].al_state_name, "OP");
        EXPECT_EQ(entries[0].station_address, 0x1001);
        EXPECT_EQ(entries[0].serial_number, 123u);
        EXPECT_STREQ(entries[1].device_name, "Digital inputs 16");
        ++scans;
        // With this pause at most about 50 passes fit into 2.5 s. The 10 demanded below leave each
        // pass about 250 ms on average.
        std::this_thread::sleep_for(50ms);
    }
    // The mover writes session, so it may be read only after the join.
    mover.join();
    EXPECT_EQ(session.failure, "");
    EXPECT_GE(scans, 10);
    // The handle is closed while the simulator still runs; only then is the simulator stopped and
    // its report read.
    opened.handle.reset();
    const auto report = link.stop_and_report();
    EXPECT_EQ(report_value(report, "lost_cycles"), "0");
}

// Judges the capture: the (command, register) pair of every write datagram the master sent.
std::vector<std::string> written(const std::string& capture) {
    // The filter drops commands 1, 4 and 7, the plain reads, so what tshark prints are writes.
    // Each line is the command, a tab and the register.
    std::string output;
    // The master's frames carry the source 01:01:01:01:01:01; replies have it marked.
    simtest::run_command(
        {"sh", "-c",
         "tshark -r '" + capture +
             "' -Y 'eth.src == 01:01:01:01:01:01 && !(ecat.cmd == 1 || ecat.cmd == 4 || "
             "ecat.cmd == 7)' -T fields -e ecat.cmd -e ecat.ado 2>/dev/null"},
        &output, 60000);
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The first scan must report the error, and the second must find it just as the first did, which
// shows that scanning neither acknowledged nor changed it. The capture then proves it from the
// frames, and an ordinary open must still bring the gripper up.
TEST(ScanWire, AGripperLeftInErrorIsReportedUnchangedAndOpensAfterwards) {
    SKIP_WITHOUT_SIM_LINK();
    if (!simtest::have_program("dumpcap") || !simtest::have_program("tshark")) {
        GTEST_SKIP() << "dumpcap and tshark are needed to judge the frames";
    }
    // Its SII names nothing, so the scan uploads the name object through its mailbox.
    simtest::SimLink link(
        {"--slaves", "2", "--start-error", "0:safeop:0x001B", "--sii", "0:name=,serial=777"});
    const testsupport::TempDirectory directory("mxk7-scan");
    const std::string path = directory.path() + "/scan.pcapng";
    std::vector<mxk7_slave_info> first;
    std::vector<mxk7_slave_info> second;
    {
        // The capture starts before the first scan and is stopped before its file is read, so it
        // holds the frames of both scans.
        simtest::Capture capture(link.master_interface(), path);
        first = scan(link.master_interface());
        second = scan(link.master_interface());
        capture.stop();
    }
    ASSERT_EQ(first.size(), 2u);
    const mxk7_slave_info& gripper = first[0];
    EXPECT_STREQ(gripper.al_state_name, "SAFE-OP");
    EXPECT_EQ(gripper.al_error, 1);
    EXPECT_STREQ(gripper.al_status_text, "0x001B sync manager watchdog");
    EXPECT_EQ(gripper.serial_number, 777u);
    EXPECT_EQ(gripper.is_gripper, 1);
    EXPECT_STREQ(gripper.device_name, "Zentrak1");
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].al_state, first[0].al_state);
    EXPECT_EQ(second[0].al_error, 1);
    EXPECT_EQ(second[0].al_status_code, 0x001B);
    EXPECT_EQ(second[0].station_address, 0x1001);

    bool uploaded = false;
    const std::vector<std::string> writes = written(path);
    // An empty list would let the loop below pass without judging a frame. It is also what a
    // failing tshark leaves, since its messages are thrown away.
    EXPECT_FALSE(writes.empty());
    for (const std::string& line : writes) {
        // tshark prints both in hex.
        EXPECT_TRUE(line == "0x02\t0x0502" || line == "0x05\t0x1000") << line;
        uploaded = uploaded || line == "0x05\t0x1000";
    }
    EXPECT_TRUE(uploaded);

    open_result opened = open_physical(link);
    ASSERT_NE(opened.handle, nullptr) << opened.error;
    EXPECT_TRUE(read_status(opened.handle.get()).ok);
}

// Four scans run at once on one interface, three rounds in a row. Each thread fills a vector of
// its own, so they need no lock, and the results are read only after all have been joined.
TEST(ScanWire, ScansOfOneAdapterAtOnceEachReadEverySlavesOwnIdentity) {
    SKIP_WITHOUT_SIM_LINK();
    // Every slave's EEPROM holds other words: a scan that read another's address would show.
    simtest::SimLink link({"--slaves", "3", "--sii", "0:serial=5000", "--sii",
                           "1:serial=5001,revision=0x11", "--sii", "2:serial=5002,revision=0x22"});
    for (int round = 0; round < 3; ++round) {
        std::vector<mxk7_slave_info> found[4];
        std::vector<std::thread> scanners;
        for (auto& entries : found) {
            scanners.emplace_back([&entries, &link] { entries = scan(link.master_interface()); });
        }
        for (std::thread& scanner : scanners) {
            scanner.join();
        }
        for (const auto& entries : found) {
            ASSERT_EQ(entries.size(), 3u);
            for (unsigned position = 0; position < 3; ++position) {
                SCOPED_TRACE(testing::Message() << "round " << round << " position " << position);
                EXPECT_EQ(entries[position].sii_read, 1) << entries[position].problem;
                // Position 1 must give 5001; a scan that picked up the words of its neighbour
                // would show 5000 or 5002.
                EXPECT_EQ(entries[position].serial_number, 5000u + position);
            }
            EXPECT_EQ(entries[1].revision, 0x11u);
            EXPECT_EQ(entries[2].revision, 0x22u);
            EXPECT_STREQ(entries[0].device_name, "Zentrak1");
            EXPECT_STREQ(entries[1].device_name, "Digital inputs 16");
        }
    }
}

TEST(ScanWire, AnAdapterThatCannotBeOpenedIsReportedWhileTheScanGoesOn) {
    SKIP_WITHOUT_SIM_LINK();
    simtest::SimLink link({"--slaves", "1"});
    // A veth pair left down: the capture library refuses to open either end.
    ASSERT_EQ(simtest::run_command(
                  {"ip", "link", "add", "mxk7dn0", "type", "veth", "peer", "name", "mxk7dn1"}),
              0);
    int result = 0;
    std::string error;
    // The empty name scans every adapter, so the list also holds whatever else the machine has.
    // The loop below therefore picks entries by adapter name.
    const std::vector<mxk7_slave_info> entries = scan("", &result, &error);
    // Removed before the first assertion that can end the test, so a failure there does not leave
    // the pair on the machine.
    simtest::run_command({"ip", "link", "del", "mxk7dn0"});
    ASSERT_GE(result, 1) << error;
    int down = 0;
    int grippers = 0;
    for (const mxk7_slave_info& e : entries) {
        const std::string adapter = e.adapter;
        if (adapter == "mxk7dn0" || adapter == "mxk7dn1") {
            ++down;
            EXPECT_EQ(e.position, -1);
            EXPECT_NE(std::string(e.problem).find("Unable to open libpcap interface " + adapter),
                      std::string::npos)
                << e.problem;
        }
        if (adapter == link.master_interface()) {
            EXPECT_EQ(e.position, 0);
            // is_gripper is 0 or 1, so the sum counts the grippers.
            grippers += e.is_gripper;
        }
    }
    EXPECT_EQ(down, 2);
    EXPECT_EQ(grippers, 1);

    // Named, an adapter that does not exist is its own entry too.
    const std::vector<mxk7_slave_info> missing = scan("mxk7-none0", &result);
    // The result counts slaves, not entries: here it is 0 although one entry, the adapter's own,
    // was delivered.
    EXPECT_EQ(result, 0);
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].position, -1);
    EXPECT_NE(std::string(missing[0].problem).find("mxk7-none0"), std::string::npos);
}

}  // namespace
}  // namespace backendtest
