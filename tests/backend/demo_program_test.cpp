// The real mxk7_demo against the simulator: commands, menu mode and failures, read as a
// user reads them (both streams and the exit status). The physical open prints the
// discovery progress first; the command's own lines follow it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "e2e_support.h"

namespace backendtest {
namespace {

using namespace std::chrono_literals;
using testsupport::ChildOutcome;

// Compared as a whole line, so the 20000 us timeout is part of what the tests expect.
constexpr char discovery_start[] = "ecat_discovery: Starting slave detection with timeout=20000 us";

// Inner blank lines are kept, and so is a last line without a newline, such as the menu's final
// prompt. A trailing newline adds no empty entry: "a\n\nb\n" gives "a", "", "b".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Progress lines of discovery and of the broadcast read.
bool is_progress(const std::string& line) {
    // rfind with position 0 can match only at the start of the line. The indents matter: menu
    // items start with two spaces and a digit, so neither the two-space prefixes nor the
    // four-space one takes them for progress.
    return line.rfind("ecat_discovery: ", 0) == 0 || line.rfind("port_BRD: ", 0) == 0 ||
           line.rfind("  Slave ", 0) == 0 || line.rfind("  Reading mailbox", 0) == 0 ||
           line.rfind("    ", 0) == 0;
}

// Standard output after the progress lines, which must come first.
std::vector<std::string> command_lines(const std::string& out) {
    std::vector<std::string> lines = lines_of(out);
    EXPECT_FALSE(lines.empty());
    // EXPECT_FALSE records the failure but carries on, and front() on an empty vector is
    // undefined. ASSERT_ macros can't be used here because the function returns a value.
    if (!lines.empty()) {
        EXPECT_EQ(lines.front(), discovery_start);
    }
    std::size_t first = 0;
    // Only the leading run is dropped. A progress line printed after the command's first own line
    // stays in the result and upsets the caller's line count or comparison.
    while (first < lines.size() && is_progress(lines[first])) {
        ++first;
    }
    return {lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end()};
}

// The four groups are position, target, moving and fault, in the field order of parsed_status; the
// other values are checked for form only. The pattern works on bytes, so a quantifier put directly
// after a character such as ° would repeat only its last byte.
const std::regex status_line(
    "位置=(-?\\d+) 闭合角=[-0-9.e+]+° 目标=(-?\\d+) 速度=-?\\d+ 电流=-?\\d+mA 负载=-?\\d+‰ "
    "电压=[0-9.]+V 温度=\\d+°C 运动=([01]) 故障=(\\d+)");

struct parsed_status {
    int position = -1;
    int target = -1;
    int moving = -1;
    int fault = -1;
};

// The whole line must match, with nothing before or after it. On a mismatch the result carries the
// line for the failure message and *parsed keeps its old values.
testing::AssertionResult is_status_line(const std::string& line, parsed_status* parsed = nullptr) {
    std::smatch m;
    if (!std::regex_match(line, m, status_line)) {
        return testing::AssertionFailure() << "not a status line: " << line;
    }
    if (parsed != nullptr) {
        *parsed = {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
    }
    return testing::AssertionSuccess();
}

ChildOutcome run_demo(const simtest::SimLink& link, std::vector<std::string> command,
                      const std::string& input = "") {
    // The adapter option goes before the command, so an empty command leaves just the adapter,
    // which starts menu mode.
    std::vector<std::string> args = {MXK7_DEMO_PATH, "--adapter", link.master_interface()};
    args.insert(args.end(), command.begin(), command.end());
    return testsupport::run_child(args, input, 60s);
}

TEST(DemoProgram, IdentityCommands) {
    SKIP_WITHOUT_SIM_LINK();
    simtest::SimLink link;
    const struct {
        const char* command;
        std::vector<std::string> lines;
    } cases[] = {
        {"info", {"SN=K7-000123", "软件版本=MX-K7_V2.3_2024.03.15"}},
        {"sn", {"SN=K7-000123"}},
        {"version", {"软件版本=MX-K7_V2.3_2024.03.15"}},
    };
    // All three runs share one simulator, so each must leave the gripper in a state the next one
    // can open.
    for (const auto& c : cases) {
        const ChildOutcome r = run_demo(link, {c.command});
        EXPECT_EQ(r.status, 0) << c.command << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.command;
        EXPECT_EQ(command_lines(r.out), c.lines) << c.command;
    }
}

TEST(DemoProgram, ReadAndWatchPrintStatusLines) {
    SKIP_WITHOUT_SIM_LINK();
    // A start position other than the simulator's usual 0 shows that the printed value really came
    // from the gripper.
    simtest::SimLink link({"--position", "1234"});
    const ChildOutcome read = run_demo(link, {"read"});
    EXPECT_EQ(read.status, 0) << read.err;
    const auto read_lines = command_lines(read.out);
    ASSERT_EQ(read_lines.size(), 1u) << read.out;
    parsed_status s;
    ASSERT_TRUE(is_status_line(read_lines[0], &s));
    EXPECT_EQ(s.position, 1234);
    EXPECT_EQ(s.moving, 0);
    EXPECT_EQ(s.fault, 0);

    // With a count, watch ends by itself with status 0 after that many lines. The failure cases
    // below give no count and rely on the fault to end it.
    const ChildOutcome watch = run_demo(link, {"watch", "3"});
    EXPECT_EQ(watch.status, 0) << watch.err;
    const auto watch_lines = command_lines(watch.out);
    ASSERT_EQ(watch_lines.size(), 3u) << watch.out;
    for (const auto& line : watch_lines) {
        EXPECT_TRUE(is_status_line(line));
    }
}

TEST(DemoProgram, MoveAndAngleWaitForArrival) {
    SKIP_WITHOUT_SIM_LINK();
    simtest::SimLink link;
    // Row order matters, as the gripper stays where the previous row left it: 0 to 2048, then
    // 1100, then no travel. The 1100 agrees with the menu's ranges: 10 / 37.24 * 4095 = 1099.6,
    // rounded. Giving a torque limit yields mode 0xAA, leaving it out yields 0xA1 and the 100%
    // default.
    const struct {
        std::vector<std::string> command;
        const char* echo;
        int position;
    } cases[] = {
        {{"move", "2048", "2000", "30"}, "目标回显 2048，速度 2000，转矩上限 30%，模式 0xAA", 2048},
        {{"angle", "10", "3000"},
         "目标回显 1100，速度 3000，转矩上限 100%（默认），模式 0xA1",
         1100},
        // Already there: arrives with the first status read.
        {{"move", "1100", "3000"},
         "目标回显 1100，速度 3000，转矩上限 100%（默认），模式 0xA1",
         1100},
    };
    for (const auto& c : cases) {
        const ChildOutcome r = run_demo(link, c.command);
        EXPECT_EQ(r.status, 0) << c.echo << ": " << r.err;
        const auto lines = command_lines(r.out);
        ASSERT_EQ(lines.size(), 2u) << r.out;
        EXPECT_EQ(lines[0], c.echo);
        parsed_status s;
        ASSERT_TRUE(is_status_line(lines[1], &s));
        // The position may stop up to 2 counts off, so 2046 to 2050 passes for 2048, while the
        // echoed target must be exact.
        EXPECT_LE(std::abs(s.position - c.position), 2) << lines[1];
        EXPECT_EQ(s.target, c.position);
        EXPECT_EQ(s.moving, 0);
    }
    // Each run closed its gripper: the last one left it in PRE-OP.
    EXPECT_EQ(report_list(link.stop_and_report(), "al_control_writes").back(), "0x0012");
}

TEST(DemoProgram, MenuModeWithAdapterAsksNothingAndRunsItems) {
    SKIP_WITHOUT_SIM_LINK();
    simtest::SimLink link;
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{}, std::vector<std::string>{"shell"}}) {
        // Reads the status, SN and version, then quits. The input isn't echoed into the output, so
        // each answer directly follows its prompt on the same line.
        const ChildOutcome r = run_demo(link, command, "3\n7\n8\n0\n");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.find("夹爪网卡编号"), std::string::npos) << "asked for an adapter";
        std::vector<std::string> lines = command_lines(r.out);
        const std::string prompt = "菜单编号 > ";
        // Stops the test before lines[10] is read. Indexes 0 to 9 are a blank line, the title,
        // seven menu items and another blank, so the first answer is at 10.
        ASSERT_EQ(lines.size(), 17u) << r.out;
        // The status line's numbers are the simulator's; its form is checked here.
        ASSERT_EQ(lines[10].rfind(prompt, 0), 0u) << lines[10];
        EXPECT_TRUE(is_status_line(lines[10].substr(prompt.size())));
        // A fixed text replaces the varying numbers, so one comparison covers the whole output,
        // blank lines included.
        lines[10] = prompt + "(status)";
        const std::vector<std::string> expected = {
            "",
            "MX-K7 单轴夹爪",
            "  1  按闭合角运动（全开 0°，全闭约 37.24°）",
            "  2  按原始位置运动（0～4095）",
            "  3  读取当前状态",
            "  4  周期读取状态",
            "  7  读取 SN",
            "  8  读取软件版本",
            "  0  退出     h  显示菜单",
            "",
            prompt + "(status)",
            "",
            prompt + "SN=K7-000123",
            "",
            prompt + "软件版本=MX-K7_V2.3_2024.03.15",
            "",
            prompt,
        };
        EXPECT_EQ(lines, expected);
    }
}

struct demo_failure {
    const char* name;
    std::vector<std::string> sim_args;
    std::vector<std::string> command;
    const char* message;  // on standard error
};

// Names the case in test listings.
void PrintTo(const demo_failure& c, std::ostream* out) {
    *out << c.name;
}

class DemoFailure : public testing::TestWithParam<demo_failure> {};

TEST_P(DemoFailure, MessageOnStandardErrorAndStatus1) {
    SKIP_WITHOUT_SIM_LINK();
    const demo_failure& c = GetParam();
    simtest::SimLink link(c.sim_args);
    const ChildOutcome r = run_demo(link, c.command);
    // A watch without a count would run on if the failure went unnoticed; this tells such a hang
    // apart from a wrong exit status.
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    // Compares all of standard error, so an extra warning or a repeated message fails the case
    // too.
    EXPECT_EQ(r.err, std::string(c.message) + "\n");
}

// Rows: name, simulator options, demo arguments after --adapter, message.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Backend, DemoFailure,
    testing::Values(
        demo_failure{"WrongDeviceName", {"--device-name", "Zentrak2"}, {"read"}, "Selected slave is not Zentrak1"},
        demo_failure{"NoSlaveAtStation", {}, {"--station", "1", "read"}, "Selected EtherCAT position not found"},
        demo_failure{"OpRefused", {"--refuse", "op"}, {"read"}, "Cannot reach OP"},
        demo_failure{"FaultDuringTheWait", {"--fault-during-motion", "7"}, {"move", "2048"}, "设备报告故障"},
        demo_failure{"FrozenEcho", {"--frozen-echo"}, {"move", "2048"}, "Target echo timed out; close and reconnect"},
        demo_failure{"LeavesOpWhileWatching", {"--leave-op-after", "500"}, {"watch"}, "Slave offline or no longer in OP; close and reconnect"},
        demo_failure{"LosesThreeCyclesWhileWatching", {"--lose-run-at", "500:3"}, {"watch"}, "Missing valid PDO feedback for 3 consecutive cycles; close and reconnect"}),
    [](const testing::TestParamInfo<demo_failure>& p) { return p.param.name; });
// clang-format on

TEST(DemoProgram, FaultDuringTheWaitPrintsTheFaultyStatusFirst) {
    SKIP_WITHOUT_SIM_LINK();
    simtest::SimLink link({"--fault-during-motion", "7"});
    const ChildOutcome r = run_demo(link, {"move", "2048"});
    const auto lines = command_lines(r.out);
    // The echo line comes out before the wait begins, so it is there even though the move then
    // fails; the faulty status is the second line.
    ASSERT_EQ(lines.size(), 2u) << r.out;
    // Without a speed argument the demo uses 1000.
    EXPECT_EQ(lines[0], "目标回显 2048，速度 1000，转矩上限 100%（默认），模式 0xA1");
    parsed_status s;
    ASSERT_TRUE(is_status_line(lines[1], &s));
    EXPECT_EQ(s.fault, 7);
}

}  // namespace
}  // namespace backendtest
