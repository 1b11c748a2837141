// The Windows build on the wire: mxk7.dll and mxk7_demo.exe under Wine, through Wine's
// wpcap.dll and the host's capture library (or the event stand-in forwarding to it), over
// a veth pair against mxk7_slave_sim (its defaults: one gripper at position 0, jaw at 0).
// tests/windows/CMakeLists.txt runs it once per capture event: none, one signalled while
// a frame waits, one signalled for good.
//
// Wine has no immediate capture mode: every datagram waits for the host's 1 ms capture
// block, so a bring-up takes longer than natively; the cycle still fits its 10 ms.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

#include "child_process.h"
#include "mxk7.h"
#include "wire_session.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using wiretest::arrives;
using wiretest::linux_interface;

using Wire = wiretest::WireTest;

TEST_F(Wire, TheLinkIsListedAsAnNpfDeviceNamedAfterTheLinuxInterface) {
    EXPECT_EQ(adapter_.name.rfind("\\Device\\NPF_{", 0), 0u) << adapter_.name;
    EXPECT_EQ(adapter_.name.back(), '}');
}

TEST_F(Wire, OpensReadsMovesAndClosesThePhysicalGripper) {
    mxk7_device* device = open();
    ASSERT_NE(device, nullptr);

    char serial[MXK7_INFO_SIZE] = {}, version[MXK7_INFO_SIZE] = {};
    mxk7_info(device, serial, version);
    EXPECT_STREQ(serial, "K7-000123");
    EXPECT_STREQ(version, "MX-K7_V2.3_2024.03.15");

    mxk7_status status{};
    char error[MXK7_ERROR_SIZE] = {};
    ASSERT_EQ(mxk7_read(device, &status, error), 0) << error;
    EXPECT_EQ(status.position, 0);
    EXPECT_EQ(status.fault, 0);

    // One physical master per process, also on Windows.
    char refused[MXK7_ERROR_SIZE] = {};
    EXPECT_EQ(mxk7_open(0, 0, adapter_.name.c_str(), 0, refused), nullptr);
    EXPECT_STREQ(refused, "Physical EtherCAT master already open in this process");

    ASSERT_EQ(mxk7_move(device, 2048, 5000, -1, error), 0) << error;
    EXPECT_TRUE(arrives(device, 2048));
    ASSERT_EQ(mxk7_read(device, &status, error), 0) << error;
    EXPECT_EQ(status.command, 0xA1);
    EXPECT_EQ(status.target, 2048);

    ASSERT_EQ(mxk7_move(device, 100, 5000, 30, error), 0) << error;
    EXPECT_TRUE(arrives(device, 100));
    ASSERT_EQ(mxk7_read(device, &status, error), 0) << error;
    EXPECT_EQ(status.command, 0xAA);
    mxk7_close(device);

    // Closing released the adapter and the master: the gripper opens again, where the
    // last move left it.
    device = open();
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(mxk7_read(device, &status, error), 0) << error;
    EXPECT_NEAR(status.position, 100, 2);
    mxk7_close(device);
}

TEST_F(Wire, FeedbackStaysFreshForSecondsOfCycles) {
    mxk7_device* device = open();
    ASSERT_NE(device, nullptr);
    // Stale feedback means no valid exchange for 250 ms: the cycle did not keep up.
    int reads = 0;
    const auto until = steady_clock::now() + std::chrono::seconds(3);
    while (steady_clock::now() < until) {
        mxk7_status status{};
        char error[MXK7_ERROR_SIZE] = {};
        ASSERT_EQ(mxk7_read(device, &status, error), 0) << error << " after " << reads;
        ++reads;
        std::this_thread::sleep_for(milliseconds(25));
    }
    mxk7_close(device);
}

// The session runs on the capture it was set up for; a run that silently fell back to
// another would prove nothing about the wait it is meant to test.
TEST_F(Wire, TheCaptureIsTheOneOfTheSession) {
    mxk7_device* device = open();
    ASSERT_NE(device, nullptr);
    std::this_thread::sleep_for(milliseconds(500));
    mxk7_close(device);
    const wiretest::standin_counts counts = wiretest::standin();
    if (wiretest::event_mode().empty()) {
        EXPECT_FALSE(counts.loaded) << "Wine's own wpcap.dll expected, without the stand-in";
        return;
    }
    ASSERT_TRUE(counts.loaded) << "the event stand-in is not this process's capture library";
    EXPECT_GE(counts.event_calls, 1u) << "the library never asked for the capture's event";
    // An open and half a second of cycles: hundreds of replies came through it.
    EXPECT_GT(counts.frames_read, 100u);
}

// The demo, as a Windows user runs it against the gripper.
std::string demo() {
    return testsupport::narrow(testsupport::program_folder() + L"\\mxk7_demo.exe");
}

std::string last_line(const std::string& text) {
    const std::size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos) {
        return "";
    }
    const std::size_t start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1, end + 1 - start - 1);
}

// A status line of the gripper standing still without fault (the tests before have
// moved it, so the position is not fixed here).
bool standing_status_line(const std::string& line) {
    const std::string end = " 运动=0 故障=0";
    return line.rfind("位置=", 0) == 0 && line.size() > end.size() &&
           line.compare(line.size() - end.size(), end.size(), end) == 0;
}

TEST_F(Wire, DemoCommandModeReadsTheGripper) {
    const testsupport::ChildOutcome got = testsupport::run_child(
        {demo(), "--adapter", adapter_.name, "read"}, "", std::chrono::seconds(60));
    ASSERT_FALSE(got.timed_out);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
    // Slave discovery reports its progress first; the status line comes last.
    EXPECT_NE(got.out.find("ecat_discovery: port_BRD returned wkc=1\n"), std::string::npos)
        << got.out;
    EXPECT_TRUE(standing_status_line(last_line(got.out))) << got.out;
}

TEST_F(Wire, DemoMenuOffersTheAdaptersAndUsesTheOneChosen) {
    // "shell" without --adapter: the numbered list, then the question; then the menu.
    const std::string answers = std::to_string(adapter_.number) + "\n3\n0\n";
    const testsupport::ChildOutcome got =
        testsupport::run_child({demo(), "shell"}, answers, std::chrono::seconds(60));
    ASSERT_FALSE(got.timed_out);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
    const std::string listed =
        std::to_string(adapter_.number) + "  " + linux_interface() + "  " + adapter_.name + "\n";
    const std::size_t list_at = got.out.find(listed);
    const std::size_t question_at = got.out.find("夹爪网卡编号 > ");
    const std::size_t menu_at = got.out.find("\nMX-K7 单轴夹爪\n");
    const std::size_t prompt_at = got.out.find("\n菜单编号 > ", menu_at);
    EXPECT_NE(list_at, std::string::npos) << got.out;
    EXPECT_LT(list_at, question_at) << got.out;
    EXPECT_LT(question_at, menu_at) << got.out;
    ASSERT_NE(prompt_at, std::string::npos) << got.out;
    // Item 3: one status line after the first prompt, then the prompt again and "0".
    const std::string after = got.out.substr(prompt_at + 1);
    const std::string first_prompt = "菜单编号 > ";
    ASSERT_EQ(after.rfind(first_prompt, 0), 0u) << got.out;
    const std::size_t line_end = after.find('\n');
    ASSERT_NE(line_end, std::string::npos) << got.out;
    EXPECT_TRUE(
        standing_status_line(after.substr(first_prompt.size(), line_end - first_prompt.size())))
        << got.out;
    EXPECT_EQ(after.substr(line_end), "\n\n" + first_prompt) << got.out;
}

}  // namespace
