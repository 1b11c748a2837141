// One lost frame never breaks a session: for every frame k of an open, counted on a clean
// run, a session of `mxk7_demo info` in which the simulator loses frame k before the
// gripper sees it, and one in which the gripper serves it and only its reply is lost; the
// same for every frame of the close. Each session must end as the clean one does: the
// identity printed, the gripper back in PRE-OP without error, and the same PDO assignment
// downloads and counts. On a clean gripper and on one left in error by a killed session,
// on instant firmware and on firmware that acts on AL Control 30 ms late.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "e2e_support.h"

#ifndef MXK7_DEMO_PATH
#error "MXK7_DEMO_PATH must name the demo binary"
#endif
#ifndef MXK7_LOST_FRAME_STRIDE
#define MXK7_LOST_FRAME_STRIDE 1
#endif

namespace backendtest {
namespace {

using namespace std::chrono_literals;

// Two-slot assignments, so that the open reduces both counts and the close restores them:
// the mailbox downloads of both phases are among the frames lost.
const std::vector<std::string> two_slots = {"--object", "1C12:00=02", "--object", "1C12:02=0000",
                                            "--object", "1C13:00=02", "--object", "1C13:02=0000"};

struct slave_kind {
    const char* name;
    bool left_in_error;  // a session killed in OP before: SAFE-OP with the watchdog's error
};

struct firmware {
    const char* name;
    int al_delay_ms;
};

struct table_row {
    slave_kind slave;
    firmware speed;
    bool close;  // the frames of the close; else those of the open
};

void PrintTo(const table_row& row, std::ostream* out) {
    *out << row.slave.name << '/' << row.speed.name << '/' << (row.close ? "close" : "open");
}

// What a session left behind, for comparison with the clean one.
struct session_result {
    std::string failure;  // "" when the session ran
    int status = -1;
    std::vector<std::string> identity;  // the SN= and 软件版本= lines
    std::string al_status;
    std::string counts;                  // 1C12:00 and 1C13:00 after the close
    std::vector<std::string> downloads;  // repeats of a transfer collapsed
    std::string planned_losses;
    std::string frames_to_op;
    std::string frames_from_origin;
    std::string err;

    // How this session differs from the clean one; "" when it does not.
    std::string differences(const session_result& clean) const {
        std::ostringstream out;
        if (!failure.empty()) {
            out << failure << "; ";
        }
        if (status != 0) {
            out << "exit status " << status << " (" << err << "); ";
        }
        if (identity != clean.identity) {
            out << "identity";
            for (const auto& line : identity) {
                out << " [" << line << "]";
            }
            out << "; ";
        }
        if (al_status != clean.al_status) {
            out << "left in " << al_status << "; ";
        }
        if (counts != clean.counts) {
            out << "counts " << counts << "; ";
        }
        if (downloads != clean.downloads) {
            out << "downloads";
            for (const auto& download : downloads) {
                out << ' ' << download;
            }
            out << "; ";
        }
        return out.str();
    }
};

std::vector<std::string> identity_lines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);) {
        if (line.rfind("SN=", 0) == 0 || line.rfind("软件版本=", 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

// A download made twice in a row (the transfer repeated after its answer was lost) sets
// the same value twice: one change of the assignment.
std::vector<std::string> collapsed(std::vector<std::string> downloads) {
    downloads.erase(std::unique(downloads.begin(), downloads.end()), downloads.end());
    return downloads;
}

std::vector<std::string> session_args(const table_row& row, std::optional<int> lost, bool served) {
    std::vector<std::string> args = two_slots;
    args.insert(args.end(), {"--al-delay-ms", std::to_string(row.speed.al_delay_ms)});
    // The killed session's open is the first discovery the gripper sees; ours the second.
    args.insert(args.end(), {"--loss-origin", row.close                 ? "close"
                                              : row.slave.left_in_error ? "open:2"
                                                                        : "open:1"});
    if (lost) {
        args.insert(args.end(), {served ? "--lose-reply" : "--lose-frame", std::to_string(*lost)});
    }
    return args;
}

session_result run_session(const table_row& row, std::optional<int> lost, bool served) {
    session_result result;
    try {
        simtest::SimLink link(session_args(row, lost, served));
        if (row.slave.left_in_error) {
            // `mxk7_demo watch` killed once it shows a status (in OP): the gripper's
            // watchdog then drops it to SAFE-OP with the error indication.
            const testsupport::ChildOutcome killed = testsupport::run_until_output(
                {MXK7_DEMO_PATH, "--adapter", link.master_interface(), "watch", "100"},
                "位置=", 10s);
            if (!killed.killed) {
                result.failure = "the session to kill never reached OP: " + killed.err;
                return result;
            }
            std::this_thread::sleep_for(200ms);  // past the 100 ms watchdog
        }
        const testsupport::ChildOutcome info = testsupport::run_child(
            {MXK7_DEMO_PATH, "--adapter", link.master_interface(), "info"}, "", 30s);
        result.status = info.status;
        result.err = info.err;
        result.identity = identity_lines(info.out);
        const auto report = link.stop_and_report();
        result.al_status = report_value(report, "al_status");
        result.counts =
            report_value(report, "object.1C12.00") + "," + report_value(report, "object.1C13.00");
        result.downloads = collapsed(report_list(report, "sdo_downloads"));
        result.planned_losses = report_value(report, "planned_losses");
        result.frames_to_op = report_value(report, "frames_to_op");
        result.frames_from_origin = report_value(report, "frames_from_origin");
    } catch (const std::exception& error) {
        result.failure = error.what();
    }
    return result;
}

// Sessions side by side: each has its own link and simulator, and its demo busy-waits on
// one core, so a few at a time leave the machine room for the rest.
int parallel_sessions() {
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores / 4, 1U, 4U));
}

class LostFrame : public testing::TestWithParam<table_row> {};

TEST_P(LostFrame, EverySessionWithOneFrameLostEndsAsTheCleanOne) {
    SKIP_WITHOUT_SIM_LINK();
    const table_row& row = GetParam();
    const auto started = std::chrono::steady_clock::now();

    const session_result clean = run_session(row, std::nullopt, false);
    ASSERT_EQ(clean.differences(clean), "") << "the clean session";
    ASSERT_EQ(clean.identity,
              (std::vector<std::string>{"SN=K7-000123", "软件版本=MX-K7_V2.3_2024.03.15"}));
    ASSERT_EQ(clean.al_status, "0x0002");
    const std::string& counted = row.close ? clean.frames_from_origin : clean.frames_to_op;
    const int frames = std::atoi(counted.c_str());
    // A close that has no count to restore (the killed session left them reduced) is its
    // state request and the check: three frames on instant firmware.
    ASSERT_GE(frames, 3) << "frames counted on the clean run: " << counted;

    struct loss {
        int frame;
        bool served;
    };
    std::vector<loss> losses;
    for (int k = 1; k <= frames; k += MXK7_LOST_FRAME_STRIDE) {
        losses.push_back({k, false});
        losses.push_back({k, true});
    }
    std::atomic<std::size_t> next{0};
    std::atomic<int> applied{0};
    std::atomic<int> missed_early{0};  // planned losses in the first half that did not happen
    std::atomic<int> reruns{0};
    std::mutex failures_lock;
    std::vector<std::string> failures;
    const auto worker = [&] {
        for (std::size_t i = next++; i < losses.size(); i = next++) {
            const loss& l = losses[i];
            // A machine busy with other work can delay a round trip past the master's
            // 2 ms read and so lose a second frame; a fault of the master fails each run.
            std::string differs;
            session_result run;
            for (int attempt = 0; attempt < 3; ++attempt) {
                run = run_session(row, l.frame, l.served);
                differs = run.differences(clean);
                if (differs.empty()) {
                    break;
                }
                ++reruns;
            }
            if (run.planned_losses == "1") {
                ++applied;
            } else if (row.speed.al_delay_ms == 0 || l.frame <= frames / 2) {
                ++missed_early;
            }
            if (!differs.empty()) {
                std::lock_guard<std::mutex> hold(failures_lock);
                failures.push_back((l.served ? "reply of frame " : "frame ") +
                                   std::to_string(l.frame) + ": " + differs);
            }
        }
    };
    std::vector<std::thread> workers;
    for (int i = 0; i < parallel_sessions(); ++i) {
        workers.emplace_back(worker);
    }
    for (std::thread& t : workers) {
        t.join();
    }

    std::sort(failures.begin(), failures.end());
    for (const std::string& failure : failures) {
        ADD_FAILURE() << failure;
    }
    // On slow firmware a lossy run polls a state more or less often than the clean one,
    // so its last frames need not come; on instant firmware every planned loss happens,
    // and on slow firmware every one in the first half.
    EXPECT_EQ(missed_early.load(), 0) << "planned losses that did not happen";
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%d frames, %zu sessions with a planned loss (%d applied, %d re-run), %.1f s\n",
                frames, losses.size(), applied.load(), reruns.load(), seconds);
}

std::vector<table_row> table() {
    std::vector<table_row> rows;
    for (const slave_kind slave : {slave_kind{"Clean", false}, slave_kind{"LeftInError", true}}) {
        for (const firmware speed : {firmware{"Instant", 0}, firmware{"AlDelay30ms", 30}}) {
            for (const bool close : {false, true}) {
                rows.push_back({slave, speed, close});
            }
        }
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Table, LostFrame, testing::ValuesIn(table()),
                         [](const testing::TestParamInfo<table_row>& p) {
                             return std::string(p.param.slave.name) + "_" + p.param.speed.name +
                                    "_" + (p.param.close ? "Close" : "Open");
                         });

}  // namespace
}  // namespace backendtest
