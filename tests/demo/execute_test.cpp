// The command interpreter against the scripted library, on a scripted clock: arrival,
// fault, time-out and Ctrl+C without waiting 15 s.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <string>
#include <vector>

#include "captured_streams.h"
#include "commands.h"
#include "console.h"
#include "program.h"
#include "scripted_library.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::steady_clock;
using words = std::vector<std::string>;

// Runs demo::execute in this process and judges it by its output, its error and the calls it made.
// A fixture test scripts the statuses that successive reads return; run() then opens a gripper,
// executes one command and hands back the failure's message, while streams_ collects the text. The
// clock and the pause log are globals shared between tests, so SetUp resets them together with the
// scripted library and the interrupt flag. The last tests check the status line and the number
// parsing directly, without a gripper.
steady_clock::time_point fake_now;
std::vector<milliseconds> pauses;

steady_clock::time_point scripted_now() {
    return fake_now;
}
// The only thing that advances the clock during a command: a wait reaches its time-out through its
// own pauses, in no real time.
void scripted_pause(milliseconds length) {
    pauses.push_back(length);
    fake_now += length;
}
const demo::Timing scripted_timing{scripted_now, scripted_pause};

// The reported target stays 2048 whatever was commanded, so a test can tell the commanded position
// from the one in the status.
mxk7_status status_at(int position, int moving = 0, int fault = 0) {
    mxk7_status s{};
    s.command = 0xA1;
    s.position = position;
    s.target = 2048;
    s.voltage = 120;
    s.temperature = 25;
    s.moving = moving;
    s.fault = fault;
    return s;
}

// The angle is passed in as text, so the expected line does not depend on the conversion under
// test. The remaining fields match status_at; its voltage of 120 prints as 12V.
std::string line_at(int position, const char* angle, int moving = 0, int fault = 0) {
    return "位置=" + std::to_string(position) + " 闭合角=" + angle +
           "° 目标=2048 速度=0 电流=0mA 负载=0‰ 电压=12V 温度=25°C 运动=" + std::to_string(moving) +
           " 故障=" + std::to_string(fault) + "\n";
}

// What a move to 2048 prints when speed and torque are omitted: speed 1000, and torque -1 shown as
// the default 100%. An explicit torque changes the mode to 0xAA.
const std::string echo_2048 = "目标回显 2048，速度 1000，转矩上限 100%（默认），模式 0xA1\n";
const std::string wait_failed = "等待到位已中止或超时";

class ExecuteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        scripted::reset();
        // Has to equal start_, from which waited() measures.
        fake_now = steady_clock::time_point{} + 1h;
        pauses.clear();
        demo::install_interrupt_handler(demo::interrupt);
        demo::interrupted = 0;
    }
    void TearDown() override {
        // The handler is process-wide, so the default is restored for whatever runs next.
        std::signal(SIGINT, SIG_DFL);
        EXPECT_FALSE(scripted::library().dirty_error_buffer);
    }

    void reads(std::vector<scripted::ReadStep> steps) { scripted::library().reads = steps; }

    // Runs the command; returns the exception's message, or "" when it returned.
    std::string run(const words& command) {
        try {
            mxk7::Gripper gripper(0, 0, "", true);
            demo::execute(gripper, command, scripted_timing);
        } catch (const std::exception& failure) {
            return failure.what();
        }
        return "";
    }

    // Scripted time spent since SetUp, which is the sum of the pauses.
    milliseconds waited() const {
        return std::chrono::duration_cast<milliseconds>(fake_now - start_);
    }

    demotest::CapturedStreams streams_;
    const steady_clock::time_point start_ = steady_clock::time_point{} + 1h;
};

TEST_F(ExecuteTest, MoveWaitsUntilStandingWithinTwoOfTheCommandedPosition) {
    // The second status is within two of 2048 but still moving, so it costs another pause. The
    // third ends the wait without one, which leaves two pauses and only the final status printed.
    reads({{status_at(100, 1)}, {status_at(2046, 1)}, {status_at(2046, 0)}});
    EXPECT_EQ(run({"move", "2048"}), "");
    EXPECT_EQ(streams_.out(), echo_2048 + line_at(2046, "18.6075"));
    ASSERT_EQ(scripted::library().moves.size(), 1u);
    EXPECT_EQ(scripted::library().moves[0], (std::array<int, 3>{2048, 1000, -1}));
    EXPECT_EQ(pauses, (std::vector<milliseconds>{20ms, 20ms}));
}

// A jaw standing outside the tolerance, or inside it but still moving, never arrives.
TEST_F(ExecuteTest, ArrivalToleranceIsTwoRawUnitsWhileStanding) {
    struct Case {
        int position;
        int moving;
        bool arrives;
    };
    // 2046 and 2050 are exactly 2 away and arrive; 2045 and 2051 are 3 away and run into the
    // time-out, as does a moving jaw at 2048 itself.
    for (const Case& c : {Case{2046, 0, true}, Case{2050, 0, true}, Case{2048, 0, true},
                          Case{2045, 0, false}, Case{2051, 0, false}, Case{2048, 1, false}}) {
        SCOPED_TRACE(testing::Message() << c.position << " moving " << c.moving);
        // Gives each row a fresh script and clock. The single status is served again on every
        // later read, so a row that does not arrive can run the full 15 s.
        SetUp();
        reads({{status_at(c.position, c.moving)}});
        EXPECT_EQ(run({"move", "2048"}), c.arrives ? "" : wait_failed);
    }
}

TEST_F(ExecuteTest, BlockedJawTimesOutAfterFifteenSecondsWithTheLastStatus) {
    reads({{status_at(100, 1)}, {status_at(1000, 0)}});
    EXPECT_EQ(run({"move", "2048", "500", "30"}), wait_failed);
    // Exact, because the 20 ms pauses divide 15 s evenly: 750 of them.
    EXPECT_EQ(waited(), 15s);
    EXPECT_EQ(streams_.out(),
              "目标回显 2048，速度 500，转矩上限 30%，模式 0xAA\n" + line_at(1000, "9.09457"));
}

TEST_F(ExecuteTest, FaultEndsTheWaitAtOnceEvenAtTheTarget) {
    // This status would also count as arrival, so the fault has to be looked at first.
    reads({{status_at(500, 1)}, {status_at(2048, 0, 7)}});
    EXPECT_EQ(run({"move", "2048"}), "设备报告故障");
    EXPECT_EQ(streams_.out(), echo_2048 + line_at(2048, "18.6257", 0, 7));
}

TEST_F(ExecuteTest, CtrlCDuringTheWaitFailsAfterPrintingThatStatus) {
    // The true marks the read during which Ctrl+C comes. The third status would be an arrival, but
    // the wait ends before reading it.
    reads({{status_at(100, 1)}, {status_at(500, 1), true}, {status_at(2048)}});
    EXPECT_EQ(run({"move", "2048"}), wait_failed);
    EXPECT_EQ(streams_.out(), echo_2048 + line_at(500, "4.54728", 1));
    EXPECT_EQ(scripted::library().read_calls, 2);
}

TEST_F(ExecuteTest, ArrivalWinsOverCtrlCInTheSameRead) {
    reads({{status_at(2048), true}});
    EXPECT_EQ(run({"move", "2048"}), "");
}

// A Ctrl+C pressed while nothing polled (at a prompt) does not stop the next command.
TEST_F(ExecuteTest, EarlierCtrlCIsClearedWhenTheWaitAndTheWatchStart) {
    demo::interrupted = 1;
    reads({{status_at(100, 1)}, {status_at(2048)}});
    EXPECT_EQ(run({"move", "2048"}), "");
    demo::interrupted = 1;
    EXPECT_EQ(run({"watch", "3"}), "");
    // Two reads for the move and three for the watch; a flag left set would have ended either one
    // early.
    EXPECT_EQ(scripted::library().read_calls, 5);
}

TEST_F(ExecuteTest, FailedReadDuringTheWaitPrintsNoStatusForIt) {
    reads({{status_at(100, 1)}, scripted::failing("Stale feedback")});
    EXPECT_EQ(run({"move", "2048"}), "Stale feedback");
    // The earlier good status, 100, is not printed in place of the failed one.
    EXPECT_EQ(streams_.out(), echo_2048);
}

TEST_F(ExecuteTest, RefusedMoveWritesNothing) {
    const std::string refusal = "position 0..4095, speed 0..5000, torque -1 or 0..100 required";
    scripted::library().move_error = refusal;
    // The refusal comes from the library's move call, and the echo is printed only after that call
    // succeeds.
    EXPECT_EQ(run({"move", "5000"}), refusal);
    EXPECT_EQ(streams_.out(), "");
    EXPECT_EQ(scripted::library().read_calls, 0);
}

TEST_F(ExecuteTest, AngleMovesToTheConvertedPositionAndWaitsForIt) {
    // 18.5 degrees is 18.5 / 37.2423 * 4095 = 2034.2, rounded to 2034. The first status is 6 away
    // and the wait goes on. The second arrives although the status still reports 2048 as target,
    // so arrival is measured against the commanded position.
    reads({{status_at(2040)}, {status_at(2034)}});
    EXPECT_EQ(run({"angle", "18.5", "500"}), "");
    EXPECT_EQ(scripted::library().moves[0], (std::array<int, 3>{2034, 500, -1}));
    EXPECT_EQ(streams_.out(), "目标回显 2034，速度 500，转矩上限 100%（默认），模式 0xA1\n" +
                                  line_at(2034, "18.4984"));
}

TEST_F(ExecuteTest, TorqueZeroIsALimitNotTheDefault) {
    reads({{status_at(2048)}});
    // Zero must stay distinct from the omitted value, -1: it gives mode 0xAA and is shown as 0%.
    EXPECT_EQ(run({"move", "2048", "1000", "0"}), "");
    EXPECT_EQ(streams_.out(),
              "目标回显 2048，速度 1000，转矩上限 0%，模式 0xAA\n" + line_at(2048, "18.6257"));
}

TEST_F(ExecuteTest, WatchCountsRoundsOneHundredMillisecondsApart) {
    reads({{status_at(1)}, {status_at(2)}, {status_at(3)}, {status_at(4)}});
    EXPECT_EQ(run({"watch", "3"}), "");
    // The last round is followed by a pause too.
    EXPECT_EQ(pauses, (std::vector<milliseconds>{100ms, 100ms, 100ms}));
    EXPECT_EQ(scripted::library().read_calls, 3);
}

TEST_F(ExecuteTest, CtrlCEndsAnEndlessWatchAfterThePassInProgress) {
    reads({{status_at(1)}, {status_at(2)}, {status_at(3), true}, {status_at(4)}});
    // A count of 0 means no limit. The interrupted third pass still prints its line and pauses
    // before the watch ends.
    EXPECT_EQ(run({"watch", "0"}), "");
    EXPECT_EQ(scripted::library().read_calls, 3);
    EXPECT_EQ(pauses.size(), 3u);
    EXPECT_EQ(streams_.out(),
              line_at(1, "0.00909457") + line_at(2, "0.0181891") + line_at(3, "0.0272837"));
}

TEST_F(ExecuteTest, FailedReadEndsTheWatchKeepingEarlierLines) {
    reads({{status_at(0)},
           scripted::failing("Slave offline or no longer in OP; close and reconnect")});
    EXPECT_EQ(run({"watch"}), "Slave offline or no longer in OP; close and reconnect");
    EXPECT_EQ(streams_.out(), line_at(0, "0"));
}

TEST_F(ExecuteTest, IdentityLinesShowMissingStringsAsNotProvided) {
    struct Case {
        const char* command;
        const char* serial;
        const char* version;
        const char* out;
    };
    for (const Case& c : {
             Case{"sn", "", "V1", "SN=未提供\n"},
             Case{"info", "", "V1", "SN=未提供\n软件版本=V1\n"},
             Case{"info", "K7-1", "", "SN=K7-1\n软件版本=未提供\n"},
             Case{"version", "K7-1", "MX-K7_V2.3_2024.03.15", "软件版本=MX-K7_V2.3_2024.03.15\n"},
         }) {
        SCOPED_TRACE(c.command);
        // Nested inside streams_, so that each row's output is compared alone; its destructor
        // hands std::cout back to the fixture's capture.
        demotest::CapturedStreams streams;
        scripted::reset();
        scripted::library().serial = c.serial;
        scripted::library().version = c.version;
        EXPECT_EQ(run({c.command}), "");
        EXPECT_EQ(streams.out(), c.out);
    }
}

// Usage and number errors are found before any call on the gripper.
TEST_F(ExecuteTest, BadCommandsFailBeforeTouchingTheGripper) {
    const std::string usage =
        "用法: read | sn | version | info | watch [次数] | move 原始位置 [速度 [限矩%]] | angle "
        "闭合角 [速度 [限矩%]]";
    struct Case {
        words command;
        std::string message;
    };
    // The row with both "x" and "2y" reports the error of "2y", so the torque is parsed before the
    // position. For angles, 1e400 overflows a double and fails in stod, while trailing characters,
    // nan and values outside the stroke share the range message; 37.25 is just above the largest
    // angle, about 37.2423.
    const std::vector<Case> cases{
        {{"read", "x"}, usage},
        {{"Read"}, usage},
        {{"shell"}, usage},
        {{"sn", "1"}, usage},
        {{"info", "x"}, usage},
        {{"watch", "5", "6"}, usage},
        {{"move"}, usage},
        {{"move", "1", "2", "3", "4"}, usage},
        {{"angle"}, usage},
        {{"watch", "-1"}, "count >= 0"},
        {{"watch", "x"}, "stoll"},
        {{"watch", "2x"}, "需要整数 / expected integer"},
        {{"move", "100", "abc"}, "stoll"},
        {{"move", "abc", "100"}, "stoll"},
        {{"move", "x", "1", "2y"}, "需要整数 / expected integer"},
        {{"angle", "abc"}, "stod"},
        {{"angle", "1e400"}, "stod"},
        {{"angle", "37.25"}, "闭合角超出范围"},
        {{"angle", "1e3"}, "闭合角超出范围"},
        {{"angle", "10deg"}, "闭合角超出范围"},
        {{"angle", "-0.001"}, "闭合角超出范围"},
        {{"angle", "nan"}, "闭合角超出范围"},
        {{"angle", "10 "}, "闭合角超出范围"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command[0] + (c.command.size() > 1 ? " " + c.command[1] : ""));
        EXPECT_EQ(run(c.command), c.message);
    }
    // The script is not reset between rows, so these checks cover all the commands together.
    EXPECT_EQ(scripted::library().read_calls, 0);
    EXPECT_TRUE(scripted::library().moves.empty());
    EXPECT_EQ(streams_.out(), "");
}

// run() keeps only the message, so the types are checked on a gripper of the test's own.
TEST_F(ExecuteTest, ExceptionTypesFollowTheKindOfError) {
    mxk7::Gripper gripper(0, 0, "", true);
    auto run_words = [&](const words& w) { demo::execute(gripper, w, scripted_timing); };
    EXPECT_THROW(run_words({"read", "x"}), std::invalid_argument);
    EXPECT_THROW(run_words({"angle", "1e400"}), std::out_of_range);
    // Twenty digits exceed long long, so the conversion itself fails.
    EXPECT_THROW(run_words({"move", "99999999999999999999"}), std::out_of_range);
    scripted::library().reads = {scripted::failing("Stale feedback")};
    EXPECT_THROW(run_words({"read"}), std::runtime_error);
}

TEST_F(ExecuteTest, EmptyCommandDoesNothing) {
    EXPECT_EQ(run({}), "");
    EXPECT_EQ(streams_.out(), "");
    EXPECT_EQ(scripted::library().read_calls, 0);
}

TEST(StatusLine, FieldsInOrderWithDefaultFloatFormat) {
    mxk7_status s{};
    s.command = 0xAA;
    s.fault = 3;
    s.position = 4095;
    s.target = 4000;
    s.speed = -12;
    s.current = 250;
    s.load = -1000;
    s.voltage = 125;
    s.temperature = 41;
    s.moving = 1;
    demotest::CapturedStreams streams;
    // The command byte is not part of the line. 4095 * 37.24226 / 4095 prints as 37.2423 with the
    // default six digits, and 125 tenths of a volt as 12.5V.
    demo::print(s);
    demo::print(status_at(0));
    EXPECT_EQ(streams.out(),
              "位置=4095 闭合角=37.2423° 目标=4000 速度=-12 电流=250mA 负载=-1000‰ 电压=12.5V "
              "温度=41°C 运动=1 故障=3\n"
              "位置=0 闭合角=0° 目标=2048 速度=0 电流=0mA 负载=0‰ 电压=12V 温度=25°C 运动=0 "
              "故障=0\n");
}

TEST(NumberParsing, IntegerAndRanged) {
    struct Case {
        const char* text;
        long long value;    // when error is empty
        const char* error;  // "" for success
    };
    // Two limits apply: 2147483648 fits long long but not a 32-bit int and gets the integer
    // message, while 9223372036854775808 overflows stoll itself. Leading blanks and a plus sign
    // pass; anything left after the digits does not, so "0x10" fails after its 0. The bare "stoll"
    // is the text libstdc++ puts in its exceptions.
    const Case cases[] = {
        {"42", 42, ""},
        {"  +7", 7, ""},
        {"-2147483648", -2147483648LL, ""},
        {"2147483647", 2147483647, ""},
        {"2147483648", 0, "需要整数 / expected integer"},
        {"9223372036854775808", 0, "stoll"},
        {"", 0, "stoll"},
        {" ", 0, "stoll"},
        {"-", 0, "stoll"},
        {"x1", 0, "stoll"},
        {"12 ", 0, "需要整数 / expected integer"},
        {"0x10", 0, "需要整数 / expected integer"},
        {"1e3", 0, "需要整数 / expected integer"},
        {"3.0", 0, "需要整数 / expected integer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            EXPECT_EQ(demo::integer(c.text), c.value);
            // Reached only when nothing was thrown, so a row that expects an error fails here.
            EXPECT_STREQ(c.error, "");
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
    EXPECT_THROW(demo::integer("9223372036854775808"), std::out_of_range);
    EXPECT_THROW(demo::integer("-9223372036854775809"), std::out_of_range);
    EXPECT_THROW(demo::integer("abc"), std::invalid_argument);

    // Both bounds are inclusive.
    EXPECT_EQ(demo::ranged("0", 0, 4095), 0);
    EXPECT_EQ(demo::ranged("4095", 0, 4095), 4095);
    EXPECT_EQ(demo::ranged("-1", -1, 100), -1);
    try {
        demo::ranged("4096", 0, 4095);
        ADD_FAILURE() << "4096 accepted";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "输入超出范围");
    }
    EXPECT_THROW(demo::ranged("-1", 0, 4095), std::out_of_range);
    EXPECT_THROW(demo::ranged("1x", 0, 4095), std::invalid_argument);
}

// Rounds to the nearest position instead of truncating: 10 degrees is 1099.56 and gives 1100,
// 37.24 is 4094.75 and gives 4095.
TEST(NumberParsing, AnglePositionsRoundToRaw) {
    EXPECT_EQ(demo::angle_position("10"), 1100);
    EXPECT_EQ(demo::angle_position("37.24"), 4095);
    EXPECT_EQ(demo::angle_position(" 0"), 0);
    EXPECT_EQ(demo::angle_position("18.5"), 2034);
    EXPECT_EQ(demo::angle_position("37.24225668350351"), 4095);
}

}  // namespace
