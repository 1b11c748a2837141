// Several grippers on one segment, in one process: a line of four slaves with grippers at
// positions 0 and 2 and plain slaves between them. The gripper at 0 runs first; the one at
// 2 opens and closes beside it. The simulator's first gripper is the one at 2 (its report
// keys are the unprefixed ones), the one at 0 reports under "gripper.0.".
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "e2e_support.h"

#ifndef MXK7_DEMO_PATH
#error "MXK7_DEMO_PATH must name the demo binary"
#endif
#ifndef MXK7_TWO_GRIPPERS_EXAMPLE
#error "MXK7_TWO_GRIPPERS_EXAMPLE must name the example binary"
#endif
#ifndef MXK7_LOST_FRAME_STRIDE
#define MXK7_LOST_FRAME_STRIDE 1
#endif

namespace backendtest {
namespace {

using namespace std::chrono_literals;

constexpr char master_in_use[] = "Physical EtherCAT master already open in this process";
// A cycle the master skipped shows as a period of twice the 10 ms; a late wake-up under
// load as a millisecond or two.
constexpr long longest_kept_period_us = 15000;

std::string hex(const std::string& text) {
    std::string out;
    char digits[3];
    for (const unsigned char c : text) {
        std::snprintf(digits, sizeof digits, "%02X", c);
        out += digits;
    }
    return out;
}

// The line, with a control pipe; each gripper with its own serial number (and the one at
// 2 with its own start position); `second` and `first` add options of each one's own.
std::vector<std::string> line_args(const std::string& control,
                                   const std::vector<std::string>& segment = {},
                                   const std::vector<std::string>& second = {},
                                   const std::vector<std::string>& first = {}) {
    std::vector<std::string> args = {"--control", control, "--slaves", "4"};
    args.insert(args.end(), segment.begin(), segment.end());
    args.insert(args.end(), {"--gripper-at", "2", "--position", "1000", "--object",
                             "8000:04=" + hex("K7-SECOND")});
    args.insert(args.end(), second.begin(), second.end());
    args.insert(args.end(), {"--gripper-at", "0", "--object", "8000:04=" + hex("K7-FIRST")});
    args.insert(args.end(), first.begin(), first.end());
    return args;
}

std::string control_path() {
    static int serial = 0;
    return "/tmp/mxk7-line-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
}

class ControlPipe {
  public:
    ControlPipe() : path_(control_path()) {}
    ~ControlPipe() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }
    void send(const std::string& command) const {
        std::ofstream pipe(path_);
        pipe << command << '\n';
    }

  private:
    std::string path_;
};

std::string serial_of(mxk7_device* handle) {
    char serial[MXK7_INFO_SIZE] = {};
    char version[MXK7_INFO_SIZE] = {};
    mxk7_info(handle, serial, version);
    return serial;
}

bool moves_to(mxk7_device* handle, int position) {
    char error[MXK7_ERROR_SIZE] = {};
    if (mxk7_move(handle, position, 5000, -1, error) != 0) {
        ADD_FAILURE() << error;
        return false;
    }
    return eventually(
        [&] {
            const read_result r = read_status(handle);
            return r.ok && r.status.position == position && r.status.moving == 0;
        },
        5s);
}

long report_number(const std::map<std::string, std::string>& report, const std::string& key) {
    return std::atol(report_value(report, key).c_str());
}

class SegmentLine : public testing::Test {
  protected:
    void SetUp() override { SKIP_WITHOUT_SIM_LINK(); }
};

TEST_F(SegmentLine, TwoGrippersEachTheirOwnAndTheSecondOpensAndClosesBesideTheFirst) {
    ControlPipe control;
    simtest::SimLink link(line_args(control.path()));
    open_result first = open_physical(link, 0);
    ASSERT_TRUE(first.handle) << first.error;
    std::this_thread::sleep_for(300ms);
    {
        open_result second = open_physical(link, 2);
        ASSERT_TRUE(second.handle) << second.error;
        EXPECT_EQ(serial_of(first.handle.get()), "K7-FIRST");
        EXPECT_EQ(serial_of(second.handle.get()), "K7-SECOND");
        EXPECT_TRUE(moves_to(first.handle.get(), 3000));
        const read_result other = read_status(second.handle.get());
        ASSERT_TRUE(other.ok) << other.error;
        EXPECT_EQ(other.status.position, 1000) << "only its own jaw moves";
        EXPECT_TRUE(moves_to(second.handle.get(), 500));
        EXPECT_EQ(read_status(first.handle.get()).status.position, 3000);

        // The same station twice, and a second adapter, are refused as a second master.
        EXPECT_EQ(open_physical(link, 2).error, master_in_use);
        char error[MXK7_ERROR_SIZE] = {};
        EXPECT_EQ(mxk7_open(0, 1, "mxk7-another-adapter", 0, error), nullptr);
        EXPECT_STREQ(error, master_in_use);
        EXPECT_TRUE(read_status(second.handle.get()).ok) << "the refusals touch nothing";
    }
    // The second closed: only it went back to PRE-OP.
    std::this_thread::sleep_for(300ms);
    const read_result after = read_status(first.handle.get());
    EXPECT_TRUE(after.ok) << after.error;
    first.handle.reset();
    const auto report = link.stop_and_report();
    EXPECT_EQ(report_value(report, "al_status"), "0x0002");
    EXPECT_EQ(report_value(report, "position"), "500");
    EXPECT_EQ(report_value(report, "gripper.0.position"), "3000");
    EXPECT_EQ(report_value(report, "gripper.0.al_status"), "0x0002");
    // The first gripper's cycles went on while the second one opened and closed.
    EXPECT_GT(report_number(report, "gripper.0.cycles"), 50);
    EXPECT_LT(report_number(report, "gripper.0.longest_period_us"), longest_kept_period_us);
    // Its AL Control saw its own requests only: nothing reached every slave.
    EXPECT_EQ(report_value(report, "gripper.0.al_control_writes"), "0x0002,0x0004,0x0008,0x0012");
}

TEST_F(SegmentLine, EachFailureFailsExactlyTheHandlesItShould) {
    struct failure_case {
        const char* name;
        std::vector<std::string> second;  // the gripper at 2's own options
        const char* command;              // sent on the control pipe once both run
        const char* second_text;          // what the handle at 2 then reports; null: it runs
        bool second_faults;
    };
    const failure_case cases[] = {
        {"leaves OP",
         {"--leave-op-after", "1000"},
         nullptr,
         "Slave offline or no longer in OP; close and reconnect",
         false},
        {"faults while moving", {"--fault-during-motion", "7"}, nullptr, nullptr, true},
        {"behind a break",
         {},
         "break 1",
         "Missing valid PDO feedback for 3 consecutive cycles; close and reconnect",
         false},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        ControlPipe control;
        simtest::SimLink link(line_args(control.path(), {}, c.second));
        open_result first = open_physical(link, 0);
        ASSERT_TRUE(first.handle) << first.error;
        open_result second = open_physical(link, 2);
        ASSERT_TRUE(second.handle) << second.error;
        if (c.command != nullptr) {
            control.send(c.command);
        }
        if (c.second_faults) {
            char error[MXK7_ERROR_SIZE] = {};
            ASSERT_EQ(mxk7_move(second.handle.get(), 3000, 500, -1, error), 0) << error;
            EXPECT_TRUE(
                eventually([&] { return read_status(second.handle.get()).status.fault == 7; }, 3s));
        } else {
            EXPECT_TRUE(eventually(
                [&] { return read_status(second.handle.get()).error == c.second_text; }, 3s))
                << read_status(second.handle.get()).error;
        }
        // The gripper before it runs on and moves.
        EXPECT_TRUE(moves_to(first.handle.get(), 2000));
        const read_result running = read_status(first.handle.get());
        EXPECT_TRUE(running.ok) << running.error;
        EXPECT_EQ(running.status.fault, 0);
    }
}

TEST_F(SegmentLine, ClosingTheFirstLeavesTheSecondRunning) {
    ControlPipe control;
    simtest::SimLink link(line_args(control.path()));
    open_result first = open_physical(link, 0);
    ASSERT_TRUE(first.handle) << first.error;
    open_result second = open_physical(link, 2);
    ASSERT_TRUE(second.handle) << second.error;
    first.handle.reset();
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(moves_to(second.handle.get(), 2500));
    second.handle.reset();
    const auto report = link.stop_and_report();
    EXPECT_EQ(report_value(report, "gripper.0.al_status"), "0x0002");
    EXPECT_EQ(report_value(report, "al_status"), "0x0002");
    EXPECT_EQ(report_value(report, "position"), "2500");
}

// The Linux guide's two-gripper example, run as its user runs it.
TEST_F(SegmentLine, TheTwoGripperExampleMovesBothJaws) {
    ControlPipe control;
    simtest::SimLink link(line_args(control.path()));
    const testsupport::ChildOutcome run = testsupport::run_child(
        {MXK7_TWO_GRIPPERS_EXAMPLE, link.master_interface(), "0", "2"}, "", 30s);
    ASSERT_EQ(run.status, 0) << run.err;
    // Between the lines, each open's discovery progress.
    for (const char* line : {"station 0: gripper K7-FIRST\n", "station 2: gripper K7-SECOND\n"}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << run.out;
    }
    EXPECT_NE(run.out.find("station 0: position 2047 (18.62 degrees)\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("station 2: position 0 (0.00 degrees)\n"), std::string::npos) << run.out;
    const auto report = link.stop_and_report();
    EXPECT_EQ(report_value(report, "gripper.0.position"), "2047");
    EXPECT_EQ(report_value(report, "position"), "0");
    EXPECT_EQ(report_value(report, "al_status"), "0x0002");
}

// Another process on a driven adapter is refused at once, named the holder, and sends no
// frame; once the holder is killed, a new process opens.
TEST_F(SegmentLine, ASecondProcessIsRefusedUntilTheHolderDies) {
    ControlPipe control;
    simtest::SimLink link(line_args(control.path()));
    const std::string adapter = link.master_interface();
    testsupport::ChildProcess holder({MXK7_DEMO_PATH, "--adapter", adapter, "watch", "100"}, 60s);
    ASSERT_TRUE(holder.wait_for_output("位置=", 1, 10s)) << holder.err();

    const testsupport::ChildOutcome refused = testsupport::run_child(
        {MXK7_DEMO_PATH, "--adapter", adapter, "--station", "2", "read"}, "", 10s);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("EtherCAT adapter " + adapter + " is in use by process " +
                               std::to_string(holder.pid()) + " (mxk7_demo)"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(refused.out.find("ecat_discovery"), std::string::npos) << "no frame before it";

    holder.send_signal(SIGKILL);
    holder.finish();
    const testsupport::ChildOutcome after = testsupport::run_child(
        {MXK7_DEMO_PATH, "--adapter", adapter, "--station", "2", "read"}, "", 20s);
    EXPECT_EQ(after.status, 0) << after.err;
    const auto report = link.stop_and_report();
    // The holder kept its cycles while it was refused; the gripper at 2 was brought up
    // once, by the process after it.
    EXPECT_LT(report_number(report, "gripper.0.longest_period_us"), longest_kept_period_us);
    EXPECT_EQ(report_list(report, "al_control_writes"),
              (std::vector<std::string>{"0x0002", "0x0004", "0x0008", "0x0012"}));
}

// One lost frame of a bring-up beside a running gripper: for every frame k of the second
// gripper's open (counted on a clean run from its discovery, without the first gripper's
// exchange frames), a session in which frame k is lost before any slave sees it, and one
// in which only its reply is lost. The open succeeds, and the running gripper keeps every
// cycle.
TEST_F(SegmentLine, OneLostFrameOfABringUpBesideARunningGripperCostsNeitherACycle) {
    const std::vector<std::string> counted = {"--loss-skips-exchange", "--loss-origin", "open:2"};
    struct outcome {
        std::string failure;
        std::string planned_losses;
        long longest_period_us = 0;
        int frames_to_op = 0;
    };
    const auto session = [&](std::optional<int> lost, bool served) {
        outcome result;
        ControlPipe control;
        std::vector<std::string> segment = counted;
        if (lost) {
            segment.insert(segment.end(),
                           {served ? "--lose-reply" : "--lose-frame", std::to_string(*lost)});
        }
        simtest::SimLink link(line_args(control.path(), segment));
        {
            open_result first = open_physical(link, 0);
            if (!first.handle) {
                result.failure = "first: " + first.error;
                return result;
            }
            open_result second = open_physical(link, 2);
            if (!second.handle) {
                result.failure = "second: " + second.error;
                return result;
            }
            std::this_thread::sleep_for(50ms);
            const read_result running = read_status(first.handle.get());
            if (!running.ok) {
                result.failure = "first after: " + running.error;
            }
        }
        const auto report = link.stop_and_report();
        result.planned_losses = report_value(report, "planned_losses");
        result.longest_period_us = report_number(report, "gripper.0.longest_period_us");
        result.frames_to_op = std::atoi(report_value(report, "frames_to_op").c_str());
        return result;
    };
    const outcome clean = session(std::nullopt, false);
    ASSERT_EQ(clean.failure, "");
    ASSERT_GE(clean.frames_to_op, 10);
    int applied = 0;
    for (int k = 1; k <= clean.frames_to_op; k += MXK7_LOST_FRAME_STRIDE) {
        for (const bool served : {false, true}) {
            // A loaded machine may lose a second frame; a fault of the master fails each run.
            outcome run;
            for (int attempt = 0; attempt < 3; ++attempt) {
                run = session(k, served);
                if (run.failure.empty() && run.longest_period_us < longest_kept_period_us) {
                    break;
                }
            }
            const std::string which = (served ? "reply of frame " : "frame ") + std::to_string(k);
            EXPECT_EQ(run.failure, "") << which;
            EXPECT_LT(run.longest_period_us, longest_kept_period_us) << which;
            applied += run.planned_losses == "1";
        }
    }
    const int sessions =
        2 * ((clean.frames_to_op + MXK7_LOST_FRAME_STRIDE - 1) / MXK7_LOST_FRAME_STRIDE);
    EXPECT_EQ(applied, sessions) << "every planned loss happens";
    std::printf("%d frames, %d sessions with a planned loss\n", clean.frames_to_op, sessions);
}

}  // namespace
}  // namespace backendtest
