// The whole program in-process against the scripted library: what the real library
// cannot show on this machine (a chosen adapter, an empty or failing adapter list, a
// physical open, failing reads, an arrival wait that Ctrl+C ends).
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "captured_streams.h"
#include "expected_texts.h"
#include "program.h"
#include "scripted_library.h"

namespace {

using namespace demotest;

// A line is number, description and name, with two spaces between them. The second adapter has no
// description, so its four spaces are two separators side by side.
const std::string listing = "1  Wired A  eth-a\n2    eth-b\n";

// What the library must have received at the open. It is compared only when the case expects an
// open, so the other cases leave it at its defaults.
struct Opened {
    std::string adapter;
    int station;
    int dry_run;
};

struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::string out;
    std::string err;
    int status;
    bool opened;
    Opened open{};
};

// GoogleTest finds this by its name and prints the case's name in failures instead of the bytes of
// the struct.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

struct Outcome {
    std::string out;
    std::string err;
    int status;
};

// Standard output goes to output when given, else into the outcome.
Outcome run_program(const std::vector<std::string>& args, const std::string& input,
                    std::streambuf* output = nullptr) {
    // Owns the characters that argv points to, so it must outlive the run. The pointers are taken
    // only after the last insertion, because growth would move the strings and leave them
    // dangling.
    std::vector<std::string> storage{"mxk7_demo"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : storage) {
        argv.push_back(a.data());
    }
    // main's argv ends with a null pointer after the last argument, so this one does too.
    argv.push_back(nullptr);
    demotest::CapturedStreams streams(input);
    if (output != nullptr) {
        // Has to come after the capture is set up, which would otherwise replace this buffer
        // again.
        std::cout.rdbuf(output);
    }
    const int status = demo::run(static_cast<int>(storage.size()), argv.data());
    // The program runs inside the test process, so a SIGINT handler it installed would stay. The
    // default action is put back for the tests that follow.
    std::signal(SIGINT, SIG_DFL);
    return {streams.out(), streams.err(), status};
}

class ScriptedProgram : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        scripted::reset();
        // These two adapters are what the listing text shows; the second has no description.
        scripted::library().adapters = {{"eth-a", "Wired A"}, {"eth-b", ""}};
    }
};

TEST_P(ScriptedProgram, Runs) {
    const Case& c = GetParam();
    const Outcome got = run_program(c.args, c.input);
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.err, c.err);
    EXPECT_EQ(got.status, c.status);
    const scripted::Library& lib = scripted::library();
    EXPECT_EQ(lib.opens, c.opened ? 1 : 0);
    // Whatever was opened must be closed by the time the program returns; a case that ends at a
    // question has zero of both.
    EXPECT_EQ(lib.closes, lib.opens);
    if (c.opened) {
        EXPECT_EQ(lib.open_adapter, c.open.adapter);
        EXPECT_EQ(lib.open_station, c.open.station);
        EXPECT_EQ(lib.open_dry_run, c.open.dry_run);
    }
    EXPECT_FALSE(lib.dirty_error_buffer);
}

// Each input line answers one question. In AdapterThenStationDefault, 1 picks the physical mode, 2
// picks eth-b, the empty line takes station 0, and the end of input leaves the menu with status 0.
// In AdapterAndStationRetried, 3 and 0 lie outside the two adapters, " 1 " is trimmed and taken,
// 65535 is refused as a station and 7 accepted. Any option on the command line skips the mode and
// station questions, and an empty adapter value counts as none given.
const Case connection_cases[] = {
    {"AdapterThenStationDefault",
     {},
     "1\n2\n\n",
     mode_prompt + listing + adapter_prompt + station_prompt + menu + menu_prompt,
     "",
     0,
     true,
     {"eth-b", 0, 0}},
    {"AdapterAndStationRetried",
     {},
     "1\n3\n0\n 1 \n65535\n7\n0\n",
     mode_prompt + listing + adapter_prompt + retry + adapter_prompt + retry + adapter_prompt +
         station_prompt + retry + station_prompt + menu + menu_prompt,
     "",
     0,
     true,
     {"eth-a", 7, 0}},
    {"QuitAtAdapter", {}, "1\nq\n", mode_prompt + listing + adapter_prompt, "", 0, false},
    {"EndAtAdapter", {}, "1\n", mode_prompt + listing + adapter_prompt, "", 0, false},
    {"QuitAtStation",
     {},
     "1\n1\nq\n",
     mode_prompt + listing + adapter_prompt + station_prompt,
     "",
     0,
     false},
    {"EndAtStation",
     {},
     "1\n1\n",
     mode_prompt + listing + adapter_prompt + station_prompt,
     "",
     0,
     false},
    {"ShellAsksOnlyTheAdapter",
     {"--station", "3", "--master", "2", "shell"},
     "2\nq\n",
     listing + adapter_prompt + menu + menu_prompt,
     "",
     0,
     true,
     {"eth-b", 3, 0}},
    {"OptionsWithoutAdapterAskTheAdapter",
     {"--station", "4"},
     "1\n",
     listing + adapter_prompt + menu + menu_prompt,
     "",
     0,
     true,
     {"eth-a", 4, 0}},
    {"GivenAdapterAsksNothing",
     {"--adapter", "eth-x", "shell"},
     "q\n",
     menu + menu_prompt,
     "",
     0,
     true,
     {"eth-x", 0, 0}},
    {"EmptyAdapterValueStillAsks",
     {"--adapter", ""},
     "1\n",
     listing + adapter_prompt + menu + menu_prompt,
     "",
     0,
     true,
     {"eth-a", 0, 0}},
    {"CommandModeAsksNothing", {"sn"}, "", "SN=未提供\n", "", 0, true, {"", 0, 0}},
    {"DryRunAsksNothing",
     {"--dry-run", "--station", "9"},
     "",
     "[模拟 MX-K7]\n" + menu + menu_prompt,
     "",
     0,
     true,
     {"", 9, 1}},
};
// The case names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Connection, ScriptedProgram, ::testing::ValuesIn(connection_cases),
                         [](const auto& p) { return p.param.name; });

TEST(ScriptedProgramFailures, AdapterListProblemsEndTheProgram) {
    scripted::reset();
    // After the reset the adapter list is empty. The library reports no error for that, but the
    // program ends with status 1 all the same.
    Outcome got = run_program({}, "1\n");
    EXPECT_EQ(got.out, mode_prompt);
    EXPECT_EQ(got.err, "未找到 Npcap 网卡，请检查 Npcap 和有线网卡。\n");
    EXPECT_EQ(got.status, 1);

    scripted::reset();
    scripted::library().list_error = "Npcap/WinPcap is unavailable. (error 126)";
    got = run_program({"shell"}, "");
    // With "shell" there is no mode question, so the failing list comes before any output.
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "Npcap/WinPcap is unavailable. (error 126)\n");
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(scripted::library().opens, 0);
}

TEST(ScriptedProgramFailures, OpenFailurePassesThrough) {
    scripted::reset();
    scripted::library().open_error = "Selected slave is not Zentrak1";
    const Outcome got = run_program({"--adapter", "eth-a", "info"}, "");
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "Selected slave is not Zentrak1\n");
    EXPECT_EQ(got.status, 1);
    // The failed open gave no handle, so there is nothing to close.
    EXPECT_EQ(scripted::library().closes, 0);
}

// A standard output whose every write fails, as on a full disk or a closed pipe.
struct Unwritable : std::streambuf {
    // A stream hands text on either one character at a time through overflow or in blocks through
    // xsputn. Both refuse, so the first output already sets the stream's error state.
    int_type overflow(int_type) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(ScriptedProgramFailures, UnwritableOutputEndsAWatchAtOnceAndClosesTheGripper) {
    scripted::reset();
    Unwritable nowhere;
    const Outcome got = run_program({"--dry-run", "watch", "50"}, "", &nowhere);
    EXPECT_EQ(got.err, "无法写入标准输出\n");
    EXPECT_EQ(got.status, 1);
    // Of the 50 readings asked for only one is made: its line cannot be written, and the watch
    // stops there.
    EXPECT_EQ(scripted::library().read_calls, 1);
    EXPECT_EQ(scripted::library().closes, 1);
}

TEST(ScriptedProgramFailures, CommandFailureClosesAndReportsOnce) {
    scripted::reset();
    scripted::library().reads = {scripted::failing(
        "Missing valid PDO feedback for 3 consecutive cycles; close and reconnect")};
    const Outcome got = run_program({"--adapter", "eth-a", "read"}, "");
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err,
              "Missing valid PDO feedback for 3 consecutive cycles; close and reconnect\n");
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(scripted::library().closes, 1);
}

// A failed item is reported and the same gripper serves the next one.
TEST(ScriptedMenu, FailingReadKeepsTheMenuGoing) {
    scripted::reset();
    mxk7_status fresh{};
    // The voltage counts tenths of a volt: 120 is printed as 12V.
    fresh.voltage = 120;
    fresh.temperature = 25;
    scripted::library().reads = {scripted::failing("Stale feedback"), {fresh}};
    const Outcome got = run_program({"--dry-run"}, "3\n3\n");
    // The failed item writes only to standard error, so two menu prompts stand side by side before
    // the status line of the second reading.
    EXPECT_EQ(got.out, "[模拟 MX-K7]\n" + menu + menu_prompt + menu_prompt +
                           "位置=0 闭合角=0° 目标=0 速度=0 电流=0mA 负载=0‰ 电压=12V 温度=25°C "
                           "运动=0 故障=0\n" +
                           menu_prompt);
    EXPECT_EQ(got.err, "Stale feedback\n");
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(scripted::library().opens, 1);
    EXPECT_EQ(scripted::library().closes, 1);
}

TEST(ScriptedMenu, CtrlCDuringArrivalFailsTheItemOnly) {
    scripted::reset();
    mxk7_status moving{};
    moving.position = 500;
    moving.target = 2048;
    moving.moving = 1;
    moving.voltage = 120;
    moving.temperature = 25;
    // The first reading shows the gripper still on its way; the second brings the interrupt, so
    // the wait ends short of the target.
    scripted::library().reads = {{moving}, {moving, true}};
    const Outcome got = run_program({"--dry-run"}, "2\n2048\n\n\n");
    // The two empty answers choose speed 1000 and the default torque. The last known status is
    // still printed: 500 of 4095 steps is 4.54728° of about 37.2423°.
    EXPECT_EQ(got.out, "[模拟 MX-K7]\n" + menu + menu_prompt + "原始位置（0～4095） > " +
                           "速度（0～5000，默认 1000，单位 0.001 行程/秒） > " +
                           "转矩上限（0～100%，留空使用 A1） > " +
                           "目标回显 2048，速度 1000，转矩上限 100%（默认），模式 0xA1\n" +
                           "位置=500 闭合角=4.54728° 目标=2048 速度=0 电流=0mA 负载=0‰ 电压=12V "
                           "温度=25°C 运动=1 故障=0\n" +
                           menu_prompt);
    EXPECT_EQ(got.err, "等待到位已中止或超时\n");
    // The interrupt fails the item but not the program, which goes on to the prompt and ends
    // normally with the input.
    EXPECT_EQ(got.status, 0);
}

TEST(ScriptedMenu, FaultDuringArrivalIsReported) {
    scripted::reset();
    mxk7_status faulted{};
    faulted.position = 700;
    faulted.fault = 9;
    scripted::library().reads = {{faulted}};
    const Outcome got = run_program({"--dry-run"}, "1\n10\n500\n30\n");
    // 10° is about 1099.6 raw steps, rounded to 1100. A typed torque limit selects mode 0xAA,
    // where an empty answer gives 0xA1.
    EXPECT_NE(got.out.find("目标回显 1100，速度 500，转矩上限 30%，模式 0xAA\n"),
              std::string::npos);
    // The gripper stands at 700, not at 1100, so it is the fault that ends the wait.
    EXPECT_NE(got.out.find(" 故障=9\n" + menu_prompt), std::string::npos);
    EXPECT_EQ(got.err, "设备报告故障\n");
    EXPECT_EQ(got.status, 0);
}

}  // namespace
