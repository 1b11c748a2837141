// mxk7_demo run as a user runs it, on the simulated gripper (no hardware): arguments,
// standard input line by line, both streams and the exit status.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "expected_texts.h"
#include "program_runner.h"

#include <unistd.h>

namespace {

using namespace demotest;

const std::string& prompt = menu_prompt;

// One text for all three arguments: in command mode the program leaves these ranges to the
// library, while the menu refuses such answers itself and asks again.
const std::string range_refusal = "position 0..4095, speed 0..5000, torque -1 or 0..100 required\n";

// The status line of the simulated gripper standing at a raw position.
std::string at(int position, const char* angle) {
    return "位置=" + std::to_string(position) + " 闭合角=" + angle +
           "° 目标=" + std::to_string(position) +
           " 速度=0 电流=0mA 负载=0‰ 电压=12V 温度=25°C 运动=0 故障=0\n";
}
// A gripper that has not moved yet; a watch without a move repeats this line unchanged.
const std::string fresh = at(0, "0");

// The library's texts for a physical open without an adapter: fixed on Windows, naming
// libpcap on Linux.
const std::string no_adapter =
    through_launcher()
        ? "Windows requires an Npcap adapter name"
        : "libpcap needs an adapter name: the network interface of the gripper, such as eth0";

// A count of zero or less gives an empty text.
std::string times(const std::string& text, int n) {
    std::string result;
    for (int i = 0; i < n; ++i) {
        result += text;
    }
    return result;
}

// Both streams are compared byte for byte, so a case also pins down which stream a message goes
// to.
struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::string out;
    std::string err;
    int status;
};

// Lets GoogleTest name the case in a failure instead of dumping the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class Program : public ::testing::TestWithParam<Case> {};

TEST_P(Program, Runs) {
    const Case& c = GetParam();
    const Outcome got = demotest::run_demo(c.args, c.input);
    // Stops here because a killed program leaves cut output, and the comparisons below would only
    // add noise.
    ASSERT_FALSE(got.timed_out) << "killed after the time limit";
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.err, c.err);
    EXPECT_EQ(got.status, c.status);
}

// Shared by the three suites below. GoogleTest needs names that are unique within a suite and made
// of letters, digits and underscores.
auto case_name = [](const auto& info) { return std::string(info.param.name); };

// Options, modes and commands given on the command line.
const Case command_line[] = {
    {"Help", {"--help"}, "", usage_text, "", 0},
    {"HelpAfterOptionsStopsParsing",
     {"--dry-run", "--station", "1", "--help", "--foo"},
     "",
     usage_text,
     "",
     0},
    {"HelpAfterACommandWordIsAWord",
     {"--dry-run", "read", "--help"},
     "",
     simulated,
     usage_error,
     1},
    {"InvalidOptionBeforeHelpFailsFirst",
     {"--master", "1x", "--help"},
     "",
     "",
     "需要整数 / expected integer\n",
     1},
    {"MissingOptionValue", {"--master"}, "", "", "未知或不完整的选项: --master\n", 1},
    {"MissingValueAfterDryRun",
     {"--dry-run", "--station"},
     "",
     "",
     "未知或不完整的选项: --station\n",
     1},
    {"UnknownOption", {"--foo", "1"}, "", "", "未知或不完整的选项: --foo\n", 1},
    {"BareDoubleDash", {"--", "read"}, "", "", "未知或不完整的选项: --\n", 1},
    {"OptionValueNoDigits", {"--station", "abc"}, "", "", "stoll\n", 1},
    {"OptionValueBeyond64Bits", {"--master", "99999999999999999999"}, "", "", "stoll\n", 1},
    {"OptionValueBeyond32Bits",
     {"--station", "4294967296"},
     "",
     "",
     "需要整数 / expected integer\n",
     1},
    {"SingleDashIsACommandWord", {"--dry-run", "-x"}, "", simulated, usage_error, 1},
    {"ShellWithAnotherWordIsCommandMode",
     {"--dry-run", "shell", "read"},
     "",
     simulated,
     usage_error,
     1},
    {"OptionValueMayLookLikeAnOption",
     {"--dry-run", "--adapter", "--help", "sn"},
     "",
     simulated + "SN=SIM-0001\n",
     "",
     0},
    {"RepeatedOptionOverrides",
     {"--station", "70000", "--dry-run", "--station", "65534", "read"},
     "",
     simulated + fresh,
     "",
     0},
    {"NegativeMasterRefusedByTheLibrary",
     {"--master", "-1", "--dry-run", "read"},
     "",
     simulated,
     "Invalid master, physical position or dry_run\n",
     1},
    {"StationBeyondRangeRefusedByTheLibrary",
     {"--dry-run", "--station", "65535", "read"},
     "",
     simulated,
     "Invalid master, physical position or dry_run\n",
     1},
    {"PhysicalReadWithoutAdapter", {"read"}, "", "", no_adapter + "\n", 1},
    {"OptionAfterACommandWordIsAWord", {"read", "--dry-run"}, "", "", no_adapter + "\n", 1},
    {"Read", {"--dry-run", "read"}, "", simulated + fresh, "", 0},
    {"Info",
     {"--dry-run", "info"},
     "",
     simulated + "SN=SIM-0001\n软件版本=MX-K7-SIM_V1.0\n",
     "",
     0},
    {"Sn", {"--dry-run", "sn"}, "", simulated + "SN=SIM-0001\n", "", 0},
    {"Version", {"--dry-run", "version"}, "", simulated + "软件版本=MX-K7-SIM_V1.0\n", "", 0},
    {"ReadExtraIsUsage", {"--dry-run", "read", "extra"}, "", simulated, usage_error, 1},
    {"UnknownCommand", {"--dry-run", "open"}, "", simulated, usage_error, 1},
    {"WatchCount", {"--dry-run", "watch", "3"}, "", simulated + times(fresh, 3), "", 0},
    {"WatchNegative", {"--dry-run", "watch", "-1"}, "", simulated, "count >= 0\n", 1},
    {"WatchNotANumber", {"--dry-run", "watch", "x"}, "", simulated, "stoll\n", 1},
    {"WatchTrailing",
     {"--dry-run", "watch", "2x"},
     "",
     simulated,
     "需要整数 / expected integer\n",
     1},
    {"MoveDefaults",
     {"--dry-run", "move", "2048"},
     "",
     simulated + echo(2048, 1000, -1) + at(2048, "18.6257"),
     "",
     0},
    {"MoveTorqueLimit",
     {"--dry-run", "move", "4095", "5000", "100"},
     "",
     simulated + echo(4095, 5000, 100) + at(4095, "37.2423"),
     "",
     0},
    {"MoveRefusedByTheLibrary", {"--dry-run", "move", "5000"}, "", simulated, range_refusal, 1},
    {"MoveSpeedRefusedByTheLibrary",
     {"--dry-run", "move", "100", "6000"},
     "",
     simulated,
     range_refusal,
     1},
    {"MoveTorqueRefusedByTheLibrary",
     {"--dry-run", "move", "100", "10", "-2"},
     "",
     simulated,
     range_refusal,
     1},
    {"MoveSpeedParsedFirst", {"--dry-run", "move", "abc", "x1"}, "", simulated, "stoll\n", 1},
    {"Angle",
     {"--dry-run", "angle", "10", "500", "30"},
     "",
     simulated + echo(1100, 500, 30) + at(1100, "10.004"),
     "",
     0},
    {"AngleNearlyClosed",
     {"--dry-run", "angle", "37.24"},
     "",
     simulated + echo(4095, 1000, -1) + at(4095, "37.2423"),
     "",
     0},
    {"AngleBeyondClosed", {"--dry-run", "angle", "37.25"}, "", simulated, "闭合角超出范围\n", 1},
    {"AngleWithUnit", {"--dry-run", "angle", "10deg"}, "", simulated, "闭合角超出范围\n", 1},
    {"AngleNotANumber", {"--dry-run", "angle", "abc"}, "", simulated, "stod\n", 1},
};
// Options are parsed before the simulation line is printed and command words after it, so a bad
// --master leaves the output empty while "watch x" does not. Text without leading digits ends in
// the message of std::stoll itself; "2x" and 4294967296, which is 2^32, parse as 64-bit numbers
// but get the program's own text. The last of repeated options counts: station 70000 gives way to
// 65534 before the library checks it. Angles go to the nearest raw position: 37.24° is about
// 4094.7, so 4095, while 37.25° is refused.
INSTANTIATE_TEST_SUITE_P(CommandLine, Program, ::testing::ValuesIn(command_line), case_name);

// The questions of a start without arguments.
const Case connection[] = {
    {"EndAtModeQuestion", {}, "", mode_prompt, "", 0},
    {"QuitAtModeQuestion", {}, "q\n", mode_prompt, "", 0},
    {"ModeRetriedThenSimulated",
     {},
     "3\n\n2\n",
     times(mode_prompt + retry, 2) + mode_prompt + simulated + menu + prompt,
     "",
     0},
    {"ModeAnswerTrimmed",
     {},
     " 2\t\r\n7\n0\n",
     mode_prompt + simulated + menu + prompt + "SN=SIM-0001\n" + prompt,
     "",
     0},
    {"ModeCapitalQIsInvalid", {}, "Q\n", mode_prompt + retry + mode_prompt, "", 0},
};
// The mode has no default: both 3 and an empty line bring the question back, and so does a capital
// Q. Blanks, tabs and a carriage return around an answer are dropped. The end of input at the
// question is a normal end with status 0, like q.
INSTANTIATE_TEST_SUITE_P(Connection, Program, ::testing::ValuesIn(connection), case_name);

// An option on the command line skips the mode question, so these cases begin directly at the
// menu.
const std::vector<std::string> dry{"--dry-run"};
// What every menu session shows before its first answer. It is joined at start-up from texts
// defined earlier, so it must stay above the tables that use it.
const std::string start = simulated + menu + prompt;

// The menu on the simulated gripper, its input fed line by line.
const Case menu_cases[] = {
    {"EndAtMenuPrompt", dry, "", start, "", 0},
    {"ZeroLeaves", {"--dry-run", "shell"}, "0\n3\n", start, "", 0},
    {"QLeaves", dry, "q\n", start, "", 0},
    {"HelpShowsTheMenuAgain", dry, "h\nq\n", start + menu + prompt, "", 0},
    {"UnknownAnswers", dry, "\nQ\n   \n5\n  3  \n",
     start + times(unknown + prompt, 4) + fresh + prompt, "", 0},
    {"FinalLineWithoutLineFeed", dry, "7", start + "SN=SIM-0001\n" + prompt, "", 0},
    {"SnAndVersion", dry, "7\n8\n",
     start + "SN=SIM-0001\n" + prompt + "软件版本=MX-K7-SIM_V1.0\n" + prompt, "", 0},
    {"PositionRetriedThenDefaults", dry, "2\n5000\n4095\n\n\n",
     start + position_q + retry + position_q + speed_q + torque_q + echo(4095, 1000, -1) +
         at(4095, "37.2423") + prompt,
     "", 0},
    {"PositionSpeedTorqueRetried", dry, "2\n-1\n 100 \n5001\n2x\n20\n101\n-1\n0\n3\n",
     start + position_q + retry + position_q + speed_q + retry + speed_q + retry + speed_q +
         torque_q + retry + torque_q + retry + torque_q + echo(100, 20, 0) + at(100, "0.909457") +
         prompt + at(100, "0.909457") + prompt,
     "", 0},
    {"AngleRetriedThenTyped", dry, "1\n37.3\nabc\n10deg\n18.5\n500\n30\n",
     start + times(angle_q + retry, 3) + angle_q + speed_q + torque_q + echo(2034, 500, 30) +
         at(2034, "18.4984") + prompt,
     "", 0},
    {"QuitAtAngle", dry, "1\nq\n3\n", start + angle_q + cancelled + prompt + fresh + prompt, "", 0},
    {"QuitAtSpeedMakesNoMove", dry, "1\n10\nq\n3\n",
     start + angle_q + speed_q + cancelled + prompt + fresh + prompt, "", 0},
    {"QuitAtTorqueMakesNoMove", dry, "2\n100\n\nq\n3\n",
     start + position_q + speed_q + torque_q + cancelled + prompt + fresh + prompt, "", 0},
    {"QuitAtCount", dry, "4\nq\n", start + count_q + cancelled + prompt, "", 0},
    {"EndAtAngle", dry, "1\n", start + angle_q, "", 0},
    {"EndAtPosition", dry, "2\n", start + position_q, "", 0},
    {"EndAtSpeed", dry, "2\n1\n", start + position_q + speed_q, "", 0},
    {"EndAtTorque", dry, "2\n1\n\n", start + position_q + speed_q + torque_q, "", 0},
    {"EndAtCount", dry, "4\n", start + count_q, "", 0},
    {"WatchDefaultTwenty", dry, "4\n\n", start + count_q + times(fresh, 20) + prompt, "", 0},
    {"WatchCountRetried", dry, "4\n0\n1000001\n2\n",
     start + count_q + retry + count_q + retry + count_q + times(fresh, 2) + prompt, "", 0},
    {"NothingRememberedBetweenItems", dry, "2\n2048\n\n\n2\n1\n\n7\n",
     start + position_q + speed_q + torque_q + echo(2048, 1000, -1) + at(2048, "18.6257") + prompt +
         position_q + speed_q + torque_q + echo(1, 1000, 7) + at(1, "0.00909457") + prompt,
     "", 0},
};
// In PositionSpeedTorqueRetried, 5001 and 2x are refused as speeds before 20 is taken, then 101
// and -1 as torques. The 0 that follows is a real limit of 0%, not the default, and the last 3 is
// a menu item again. In NothingRememberedBetweenItems the final 7 answers the torque question and
// does not ask for the serial number. An answer of q prints the cancel text and returns to the
// menu without a move; the end of input at a question ends the program with no further text.
INSTANTIATE_TEST_SUITE_P(Menu, Program, ::testing::ValuesIn(menu_cases), case_name);

// Ctrl+C, sent as SIGINT once the program has shown where it is.
TEST(ProgramInterrupt, CtrlCEndsAnEndlessWatchWithStatusZero) {
    // Without a count the watch has no end of its own, so only the signal can finish it within the
    // time limit.
    Session session(demotest::demo_command({"--dry-run", "watch"}));
    // A status line proves that the watch is running. A signal sent before the handler is
    // installed would kill the program by the default action.
    ASSERT_TRUE(session.wait_for_output("故障=0\n"));
    session.send_signal(SIGINT);
    const Outcome got = session.finish();
    ASSERT_FALSE(got.timed_out);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.err, "");
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    ASSERT_EQ(got.out.rfind(simulated, 0), 0u);
    const std::string lines = got.out.substr(simulated.size());
    ASSERT_FALSE(lines.empty());
    // How many lines appear depends on timing, so the count is taken from the length. The division
    // drops a remainder: after two and a half lines the expected text has two, and the comparison
    // fails, so a line cut by the signal is noticed.
    EXPECT_EQ(lines, times(fresh, static_cast<int>(lines.size() / fresh.size())));
}

TEST(ProgramInterrupt, CtrlCEndsAMenuWatchAndTheMenuComesBack) {
    Session session(demotest::demo_command({"--dry-run"}));
    // The largest count the menu accepts, far more than the watch could finish within the
    // session's time limit.
    session.write("4\n1000000\n");
    ASSERT_TRUE(session.wait_for_output("故障=0\n"));
    session.send_signal(SIGINT);
    // The first prompt came before the watch, so the second one shows that the menu is back. Only
    // then is the next answer sent.
    ASSERT_TRUE(session.wait_for_output(prompt, 2));
    session.write("7\n");
    const Outcome got = session.finish();
    ASSERT_FALSE(got.timed_out);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.err, "");
    const std::string tail = prompt + "SN=SIM-0001\n" + prompt;
    // Without this check a short output would make the subtraction below wrap around, and substr
    // would throw.
    ASSERT_GE(got.out.size(), tail.size());
    // Only the end is compared, because the number of status lines before the interrupt varies.
    EXPECT_EQ(got.out.substr(got.out.size() - tail.size()), tail);
}

// The read waiting at a prompt is not ended by Ctrl+C. (That the flag it leaves does not
// stop the next watch is shown with the scripted library: here the signal's arrival is
// asynchronous under Wine.)
TEST(ProgramInterrupt, CtrlCAtTheMenuPromptKeepsTheProgram) {
    Session session(demotest::demo_command({"--dry-run"}));
    // The prompt shows that the program has started up and is about to read an answer; a signal
    // sent too early could meet the default action and end it.
    ASSERT_TRUE(session.wait_for_output(prompt));
    // The handler stays installed: a second Ctrl+C is no different.
    session.send_signal(SIGINT);
    session.send_signal(SIGINT);
    session.write("7\n");
    const Outcome got = session.finish();
    ASSERT_FALSE(got.timed_out);
    // The whole output is compared, so an additional prompt or message caused by the signals would
    // fail the test.
    EXPECT_EQ(got.out, start + "SN=SIM-0001\n" + prompt);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
}

TEST(ProgramInterrupt, CtrlCAtTheModeQuestionKeepsAsking) {
    Session session(demotest::demo_command({}));
    ASSERT_TRUE(session.wait_for_output(mode_prompt));
    // The handler has to be in place before the very first question; the default action would end
    // the program here.
    session.send_signal(SIGINT);
    session.write("2\n8\n");
    const Outcome got = session.finish();
    ASSERT_FALSE(got.timed_out);
    EXPECT_EQ(got.out, mode_prompt + start + "软件版本=MX-K7-SIM_V1.0\n" + prompt);
    EXPECT_EQ(got.status, 0);
}

// Output that nobody can read any more: a pipe closed by its reader, a full disk. The
// program closes the gripper and ends with status 1 and a message, never by a signal.
std::vector<std::string> through_shell(const std::string& script,
                                       const std::vector<std::string>& arguments) {
    // With "bash -c", the word after the script becomes $0 and the rest become "$@". The second
    // "bash" fills that place, so that the demo's path is not lost from "$@". The script for the
    // pipe needs bash itself, as PIPESTATUS is not part of plain sh.
    std::vector<std::string> command{"bash", "-c", script, "bash"};
    const std::vector<std::string> demo = demotest::demo_command(arguments);
    command.insert(command.end(), demo.begin(), demo.end());
    return command;
}

const std::string output_failed = "无法写入标准输出\n";

TEST(ProgramOutput, PipeClosedByItsReaderEndsAWatchWithStatusOne) {
    // head takes the first line and goes; the watch would run on for 5 s.
    Session session(
        through_shell("\"$@\" | head -1; exit \"${PIPESTATUS[0]}\"", {"--dry-run", "watch", "50"}));
    // The script leaves with PIPESTATUS[0], the demo's own status, where a pipeline would normally
    // report that of head. A demo killed by SIGPIPE would show as 141, that is 128 plus signal 13,
    // so status 1 proves that it handled the failed write itself.
    const Outcome got = session.finish();
    ASSERT_FALSE(got.timed_out);
    // head passes on the simulation line, the first one written, and nothing after it.
    EXPECT_EQ(got.out, simulated);
    EXPECT_EQ(got.err, output_failed);
    EXPECT_EQ(got.status, 1);
}

TEST(ProgramOutput, FullDiskFailsEveryWayOut) {
    struct Situation {
        std::vector<std::string> args;
        std::string input;
    };
    // Writing to /dev/full fails with "no space left". Short output can wait in a buffer and fail
    // only when it is flushed, so even --help, which prints one text and ends, has to notice the
    // failure.
    const Situation cases[] = {
        {{"--dry-run", "read"}, ""},
        {{"--dry-run", "info"}, ""},
        {{"--help"}, ""},
        {{"--dry-run"}, "3\n0\n"},  // the menu's first prompt already fails
        {{}, ""},                   // so does the mode question, before anything is opened
    };
    for (const Situation& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(no arguments)" : c.args.back());
        Session session(through_shell("exec \"$@\" > /dev/full", c.args));
        session.write(c.input);
        const Outcome got = session.finish();
        ASSERT_FALSE(got.timed_out);
        // Standard error is not redirected, so the message still arrives. The shell was replaced
        // through exec, which makes the status below the demo's own.
        EXPECT_EQ(got.err, output_failed);
        EXPECT_EQ(got.status, 1);
    }
}

// A physical open on a name that is no adapter: the library's refusal, unchanged.
TEST(ProgramPhysical, UnknownAdapterIsRefusedByTheLibrary) {
    if (demotest::through_launcher()) {
        GTEST_SKIP() << "needs the host's capture library";
    }
    if (geteuid() != 0) {
        GTEST_SKIP()
            << "without the capture rights libpcap refuses before it looks for the adapter";
    }
    // Without --dry-run this is a physical open, so the simulation line must not appear in the
    // output.
    const Outcome got = demotest::run_demo({"--adapter", "no-such-nic0", "read"}, "");
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "Unable to open libpcap interface no-such-nic0: No such device exists\n");
    EXPECT_EQ(got.status, 1);
}

// A user without the capture rights opening an adapter every namespace has, in a network
// namespace of its own so that nothing reaches the host's loopback whatever the rights:
// libpcap's reason, and how to grant the rights to this very program.
TEST(ProgramPhysical, CaptureWithoutPermissionSaysHowToGrantIt) {
    if (demotest::through_launcher()) {
        GTEST_SKIP() << "needs the host's capture library";
    }
    // Root runs it as nobody; anyone else is unprivileged already, and its user namespace
    // gives the program no rights (it is not root in there).
    const std::vector<std::string> isolated =
        geteuid() == 0
            ? std::vector<std::string>{"unshare",        "--net",         "setpriv",
                                       "--reuid=65534",  "--regid=65534", "--clear-groups",
                                       "--inh-caps=-all"}
            : std::vector<std::string>{"unshare", "--user", "--net"};
    // Runs the harmless "true" behind the same prefix first. If that fails, the machine does not
    // allow the isolation, and the test is skipped instead of blaming the demo.
    std::vector<std::string> probe = isolated;
    probe.push_back("true");
    if (Session(probe).finish().status != 0) {
        GTEST_SKIP() << "needs a network namespace of its own (root or a user namespace)";
    }
    std::vector<std::string> command = demotest::demo_command({"--adapter", "lo", "read"});
    // The isolating words go in front of the whole command, so the demo starts with the reduced
    // rights already in force.
    command.insert(command.begin(), isolated.begin(), isolated.end());
    Session session(command);
    const Outcome got = session.finish();
    if (got.status == 0) {
        GTEST_SKIP() << "this user may capture (file capabilities or ambient rights)";
    }
    // The message names the program by its resolved path, so links and relative parts are resolved
    // here as well. Without arguments the demo's path is the last word of the command, whether or
    // not a launcher precedes it.
    const std::string demo = std::filesystem::canonical(demotest::demo_command({}).back()).string();
    EXPECT_EQ(got.out, "");
    const std::string text =
        "Unable to open libpcap interface lo: You don't have permission to perform this capture "
        "on that device (socket: Operation not permitted); run as root, or grant the capture "
        "rights: setcap cap_net_raw,cap_net_admin=eip " +
        demo;
    // How much is cut depends on the length of the demo's path; substr leaves a text of up to 255
    // bytes whole.
    EXPECT_EQ(got.err, text.substr(0, 255) + "\n") << "(cut at the error buffer's 255 bytes)";
    EXPECT_EQ(got.status, 1);
}

// The capture library hidden in a private mount namespace: the adapter list and a
// physical open fail with the library's explanation on one line.
TEST(ProgramPhysical, MissingCaptureLibrary) {
    if (demotest::through_launcher()) {
        GTEST_SKIP() << "the Windows loader is tested under Wine by its own tests";
    }
    if (!std::filesystem::exists("/usr/bin/unshare")) {
        GTEST_SKIP() << "hiding the capture library needs unshare";
    }
    // Root may create a mount namespace directly. Other users need a user namespace for it, which
    // some systems forbid, so the same options are tried on "true" first.
    if (geteuid() != 0 &&
        Session({"unshare", "--map-root-user", "-m", "true"}).finish().status != 0) {
        GTEST_SKIP() << "hiding the capture library needs root or a user namespace";
    }
    // A pattern that matches no file stays in the loop as plain text, and the -e test drops it.
    // Binding /dev/null over each library found leaves the loader a file it cannot load, only
    // within this namespace. exec then replaces the shell with the demo, so the status is the
    // demo's.
    const std::string hide =
        "for f in /usr/lib/*/libpcap.so* /usr/lib/libpcap.so* /usr/local/lib/libpcap.so*; do "
        "[ -e \"$f\" ] && mount --bind /dev/null \"$f\"; done; exec \"$@\"";
    struct Situation {
        std::vector<std::string> args;
        std::string input;
        std::string out;
        std::string err_start;
    };
    // An empty err_start matches any text, so the first two cases rely on the checks for
    // "unavailable" and for a single line. "shell" reaches the adapter list without a question,
    // while the run without arguments first needs the answer 1 for the physical mode.
    const Situation cases[] = {
        {{"shell"}, "", "", ""},
        {{}, "1\n", mode_prompt, ""},
        {{"--adapter", "eth0", "read"}, "", "", "libpcap unavailable: libpcap is unavailable. "},
    };
    for (const Situation& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(no arguments)" : c.args[0]);
        // Without root the private mount namespace comes with a user namespace.
        std::vector<std::string> command{"unshare", "-m", "sh", "-c", hide, "sh"};
        if (geteuid() != 0) {
            // The option belongs to unshare, so it goes directly after that word; at the end it
            // would become an argument of the demo.
            command.insert(command.begin() + 1, "--map-root-user");
        }
        const std::vector<std::string> demo = demotest::demo_command(c.args);
        command.insert(command.end(), demo.begin(), demo.end());
        Session session(command);
        session.write(c.input);
        const Outcome got = session.finish();
        EXPECT_EQ(got.out, c.out);
        EXPECT_EQ(got.status, 1);
        EXPECT_EQ(got.err.rfind(c.err_start, 0), 0u) << got.err;
        EXPECT_NE(got.err.find("unavailable"), std::string::npos) << got.err;
        // The first line feed must be the last character, which allows exactly one line.
        EXPECT_EQ(got.err.find('\n'), got.err.size() - 1) << got.err;
    }
}

}  // namespace
