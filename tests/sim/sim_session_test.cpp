// The simulator program on a veth pair, driven by a raw-socket master, its frames
// captured and judged by tshark. Needs root; skips with the reason otherwise.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "capture.h"
#include "raw_master.h"
#include "sim_link.h"
#include "temp_directory.h"

namespace simtest {
namespace {

// Drives the simulator program over a virtual link and judges it by its replies, its log, its
// final report and a capture of the wire. main() settles once whether the tests can run and stores
// the reason here, and SetUp() skips each test when there is one. A test starts a SimLink, talks
// to it through a RawMaster and, in most cases, ends with stop_and_report(), whose values cover
// the whole run. Signals and unplugging act asynchronously, so log_shows() waits for the program
// to report them before the test goes on.
std::string& skip_reason() {
    static std::string reason;
    return reason;
}

class SimSession : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp() also keeps the test body from running, so no link is created without
        // the rights for it.
        if (!skip_reason().empty()) {
            GTEST_SKIP() << skip_reason();
        }
    }
};

// Every malformed frame and expert message tshark finds in the capture, less two that
// the system's own fixed formats bring: the master's source address 01:01:01:01:01:01
// (a group address, so every frame carries that warning), and the 26-byte process images,
// whose length field 24 the dissector's mailbox heuristic takes for a mailbox header.
std::vector<std::string> tshark_problems(const std::string& file) {
    std::string listing;
    // One line per frame with three tab-separated fields; several messages of one frame are joined
    // by a bar and split again below, so a frame can add more than one problem.
    run_command({"tshark", "-r", file, "-Y", "_ws.expert || _ws.malformed", "-T", "fields", "-E",
                 "separator=/t", "-E", "aggregator=|", "-e", "frame.number", "-e", "ecat.ado", "-e",
                 "_ws.expert.message"},
                &listing);
    std::vector<std::string> problems;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string number, offsets, messages;
        std::getline(fields, number, '\t');
        std::getline(fields, offsets, '\t');
        std::getline(fields, messages, '\t');
        if (number.empty() || !std::isdigit(static_cast<unsigned char>(number[0]))) {
            continue;  // tshark's own remarks, such as running as root
        }
        // The match is on the whole field: a frame with several datagrams lists several offsets
        // and does not get the process image exemption.
        const bool process_image = offsets == "0x1100" || offsets == "0x1400";
        std::istringstream each(messages);
        std::string message;
        while (std::getline(each, message, '|')) {
            if (message.rfind("Source MAC must not be a group address", 0) == 0 ||
                (process_image && message.rfind("Incorrect Mailbox data length", 0) == 0)) {
                continue;
            }
            problems.push_back("frame " + number + " (" + offsets + "): " + message);
        }
        // A frame can pass the filter as malformed without an expert message; the loop above adds
        // nothing for it, so it is recorded here.
        if (messages.empty()) {
            problems.push_back("frame " + number + " (" + offsets + "): malformed");
        }
    }
    return problems;
}

// The backend's bring-up, a move and the shutdown, as raw frames.
void run_session(FrameMaster& master) {
    // A broadcast read is counted by every slave it passes, so 1 means exactly one slave on the
    // link.
    ASSERT_EQ(master.one(BRD, 0, 0x0000, {0, 0}).wkc, 1);
    master.assign_station();
    ASSERT_EQ(master.al_status(), 0x0001);
    // The mailbox address is there before anything has configured it, which is why the uploads
    // below work without configure_mailboxes().
    EXPECT_EQ(master.read16(0x0800), 0x1000);
    master.request(0x02);
    ASSERT_EQ(master.al_status(), 0x0002);

    const auto name = master.upload(0x1008, 0);
    ASSERT_TRUE(name);
    // The text starts at byte 16: 6 bytes mailbox header, 2 CoE, 4 SDO command and index, 4 for
    // the size.
    EXPECT_EQ(std::string(name->bytes.begin() + 16, name->bytes.begin() + 24), "Zentrak1");
    EXPECT_EQ(master.download(0x1C12, 0, {0x01})->command(), 0x60);
    // 0x06020000 is the SDO abort code for an object that does not exist.
    EXPECT_EQ(master.upload(0x5555, 0)->abort_code(), 0x06020000u);

    master.configure_process_data();
    master.request(0x04);
    ASSERT_EQ(master.al_status(), 0x0004);
    ASSERT_EQ(master.write_outputs(SegmentDriver::query()), 1);
    master.request(0x08);
    ASSERT_EQ(master.al_status(), 0x0008);

    const auto command = SegmentDriver::move(0xAA, 1000, 5000, 30);
    std::vector<std::uint8_t> feedback;
    // The cycles take at least 400 ms, ample for 1000 at speed 5000, and the last image read is
    // the one judged afterwards.
    for (int cycle = 0; cycle < 40; ++cycle) {
        ASSERT_EQ(master.al_status(), 0x0008) << "cycle " << cycle;
        ASSERT_EQ(master.write_outputs(command), 1);
        feedback = master.read_inputs();
        master.wait_ms(10);
    }
    EXPECT_EQ(feedback[2], 0xAA);
    EXPECT_EQ(feedback[4] | ((feedback[5] & 0x0F) << 8), 1000);
    // PRE-OP (0x02) with the error acknowledge bit 0x10, which does not show up in the status.
    master.request(0x12);
    EXPECT_EQ(master.al_status(), 0x0002);
}

TEST_F(SimSession, ABackendSessionOverVethIsWellFormedOnTheWire) {
    if (!have_program("dumpcap") || !have_program("tshark")) {
        GTEST_SKIP() << "dumpcap and tshark are needed to judge the frames";
    }
    SimLink link({"--position", "0"});
    const testsupport::TempDirectory directory("mxk7_sim_capture");
    const std::string file = directory.path() + "/session.pcap";
    {
        // The capture starts before the first frame is sent and is stopped before the file is
        // read.
        Capture capture(link.master_interface(), file);
        RawMaster master(link.master_interface());
        run_session(master);
        capture.stop();
    }
    const auto report = link.stop_and_report();

    const std::vector<std::string> problems = tshark_problems(file);
    // The message is evaluated on failure alone, so front() is not called on an empty list.
    EXPECT_TRUE(problems.empty()) << "tshark: " << problems.front();
    // And nothing malformed at all once process images are not taken for mailboxes.
    std::string malformed;
    EXPECT_EQ(run_command({"tshark", "--disable-protocol", "ecat_mailbox", "-r", file, "-Y",
                           "_ws.malformed"},
                          &malformed),
              0);
    EXPECT_EQ(malformed.find("ECAT"), std::string::npos) << malformed;
    std::string replies;
    // The slave sets bit 0x02 in the first source byte, turning the master's 01 into 03, so this
    // address selects the replies.
    run_command({"tshark", "-r", file, "-Y", "ecat && eth.src == 03:01:01:01:01:01", "-T", "fields",
                 "-e", "frame.number"},
                &replies);
    // Each of the 40 cycles makes three frames (status, outputs, inputs), so they alone bring 120
    // replies.
    EXPECT_GT(std::count(replies.begin(), replies.end(), '\n'), 100)
        << "the replies are dissected as EtherCAT";

    EXPECT_EQ(report.at("frames_received"), report.at("frames_answered"));
    EXPECT_EQ(report.at("frames_dropped"), "0");
    EXPECT_EQ(report.at("al_status"), "0x0002");
    EXPECT_EQ(report.at("al_control_writes"), "0x0002,0x0004,0x0008,0x0012");
    EXPECT_EQ(report.at("object.1C12.00"), "01");
    EXPECT_EQ(report.at("last_command"), "0xAA");
    EXPECT_GE(std::stoi(report.at("cycles")), 40);
    // Every cycle sleeps at least 10 ms, so the mean period lies near or above 10000 us.
    EXPECT_GT(std::stod(report.at("period_us_mean")), 9000.0);
}

TEST_F(SimSession, FaultOptionsReachTheProgram) {
    SimLink link({"--refuse", "preop", "--device-name", "Zentrak9"});
    RawMaster master(link.master_interface());
    master.assign_station();
    master.request(0x02);
    // INIT (0x01) with the error bit 0x10. The equal value at 0x0134 is a separate register, the
    // AL status code, where 0x0011 stands for an invalid requested state change.
    EXPECT_EQ(master.al_status(), 0x0011);
    EXPECT_EQ(master.read16(0x0134), 0x0011);
    const auto report = link.stop_and_report();
    EXPECT_EQ(report.at("al_status"), "0x0011");
}

TEST_F(SimSession, SimulatorIgnoresForeignFramesAndItsOwnReplies) {
    SimLink link;
    RawMaster master(link.master_interface());
    // A burst of requests: every one answered exactly once, none answered twice.
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(master.one(BRD, 0, 0x0000, {0, 0}).wkc, 1);
    }
    const auto report = link.stop_and_report();
    // The count is exact because this test sends nothing else; replies taken for requests would
    // push it above 50.
    EXPECT_EQ(report.at("frames_received"), "50");
    EXPECT_EQ(report.at("frames_answered"), "50");
}

// Polls the simulator's log (bounded) until it holds text.
bool log_shows(const SimLink& link, const std::string& text) {
    // At most 500 waits of 10 ms, about 5 seconds.
    for (int i = 0; i < 500; ++i) {
        if (link.simulator_log().find(text) != std::string::npos) {
            return true;
        }
        usleep(10000);
    }
    return false;
}

TEST_F(SimSession, Sigusr1PowerCyclesTheGripper) {
    SimLink link;
    RawMaster master(link.master_interface());
    master.to_preop();
    ASSERT_EQ(master.al_status(), 0x0002);
    ASSERT_EQ(kill(link.simulator_pid(), SIGUSR1), 0);
    // kill() returns before the program has acted on the signal; reading on at once could still
    // meet the old state.
    ASSERT_TRUE(log_shows(link, "mxk7_slave_sim: power cycle"));
    int wkc = 0;
    master.fprd(0x0130, 2, &wkc);
    // 0 means the frame came back unanswered; a lost frame would give 0xFFFF. assign_station()
    // still reaches the slave, as it addresses by position.
    EXPECT_EQ(wkc, 0) << "no station address after power-up";
    master.assign_station();
    EXPECT_EQ(master.al_status(), 0x0001);
    EXPECT_EQ(link.stop_and_report().at("power_cycles"), "1");
}

TEST_F(SimSession, TheGripperOutlivesTheAdapterAndIsServedOnTheNewOne) {
    SimLink link;
    {
        // The socket is bound to the index of the present interface, so this master ends before
        // the unplugging and a new one is opened afterwards.
        RawMaster master(link.master_interface());
        master.to_preop();
        ASSERT_EQ(master.al_status(), 0x0002);
    }
    link.unplug();
    ASSERT_TRUE(log_shows(link, "the interface went away"));
    link.plug();
    ASSERT_TRUE(log_shows(link, "serving " + link.simulator_interface() + " again"));
    RawMaster master(link.master_interface());
    // Set on the master's side alone: assign_station() would write the address anew and hide
    // whether the slave had kept it.
    master.station = 0x1001;
    EXPECT_EQ(master.al_status(), 0x0002) << "station address and state kept";
    master.request(0x01);
    EXPECT_EQ(master.al_status(), 0x0001);
}

}  // namespace
}  // namespace simtest

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string reason = simtest::integration_skip_reason();
    // The namespace is entered before any test runs, so the programs the tests start inherit it. A
    // failure here becomes a skip reason, not an error.
    if (reason.empty()) {
        std::string why;
        if (!simtest::enter_private_netns(&why)) {
            reason = why;
        }
    }
    simtest::skip_reason() = reason;
    return RUN_ALL_TESTS();
}
