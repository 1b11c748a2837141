// The Windows build on the wire: mxk7.dll and mxk7_demo.exe under Wine, through Wine's
// wpcap.dll and the host's capture library, over a veth pair against mxk7_slave_sim
// (its defaults: one gripper at position 0, jaw at 0). Run by tools/windows_wire.sh
// inside the namespace of the link; MXK7_IFACE names the master end, which Wine lists
// as \Device\NPF_{...} with the Linux name as its description.
//
// Wine has no immediate capture mode: every datagram waits for the host's 1 ms capture
// block, so a bring-up takes longer than natively; the cycle still fits its 10 ms.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"
#include "mxk7.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

using adapter_list = std::vector<std::pair<std::string, std::string>>;

void MXK7_CALL collect(const char* name, const char* description, void* user) {
    static_cast<adapter_list*>(user)->emplace_back(name, description);
}

adapter_list adapters() {
    adapter_list list;
    char error[MXK7_ERROR_SIZE] = {};
    EXPECT_EQ(mxk7_list_adapters(collect, &list, error), 0) << error;
    return list;
}

std::string linux_interface() {
    const char* name = std::getenv("MXK7_IFACE");
    return name != nullptr ? name : "";
}

// The position (from 1) and the capture name of the link's master end.
struct listed_adapter {
    int number = 0;
    std::string name;
};

listed_adapter master_end() {
    const adapter_list list = adapters();
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].second == linux_interface()) {
            return {static_cast<int>(i) + 1, list[i].first};
        }
    }
    return {};
}

class Wire : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(linux_interface().empty()) << "run through tools/windows_wire.sh";
        adapter_ = master_end();
        ASSERT_FALSE(adapter_.name.empty()) << "no adapter described as " << linux_interface();
    }

    // Opens the gripper, or fails the test with the library's text.
    mxk7_device* open() {
        char error[MXK7_ERROR_SIZE] = {};
        mxk7_device* device = mxk7_open(0, 0, adapter_.name.c_str(), 0, error);
        EXPECT_NE(device, nullptr) << error;
        return device;
    }

    listed_adapter adapter_;
};

// Polls until the jaw stands within 2 of target; false after 15 s or on a failed read.
bool arrives(mxk7_device* device, int target) {
    const auto until = steady_clock::now() + std::chrono::seconds(15);
    while (steady_clock::now() < until) {
        mxk7_status status{};
        char error[MXK7_ERROR_SIZE] = {};
        if (mxk7_read(device, &status, error) != 0) {
            ADD_FAILURE() << error;
            return false;
        }
        if (status.position >= target - 2 && status.position <= target + 2 && !status.moving) {
            return true;
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
}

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
