// A minute on a link that loses 2 % of the exchange cycles in a seeded pattern of single
// and double losses: the handle stays ready throughout. The same pattern with one triple
// loss fails it with its text. (Label soak: excluded from the sanitizer runs.)
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"

namespace backendtest {
namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

const std::vector<std::string> lossy = {"--lose-cycles", "0.02", "--max-lost-run", "2",
                                        "--seed",        "7"};

std::vector<std::string> lossy_with(std::vector<std::string> more) {
    std::vector<std::string> args = lossy;
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST(LossyLink, SingleAndDoubleLossesForAMinuteKeepTheHandleReady) {
    SKIP_WITHOUT_SIM_LINK();
    simtest::SimLink link(lossy);
    open_result opened = open_physical(link);
    ASSERT_NE(opened.handle, nullptr) << opened.error;
    mxk7_device* handle = opened.handle.get();

    // A move every few seconds, echoed through the losses.
    const session_result session = watch_and_move(handle, 60s, 50);
    const int reads = session.reads;
    const int moves = session.moves;
    const std::string& failure = session.failure;
    opened.handle.reset();
    const auto report = link.stop_and_report();
    std::printf("cycles=%s lost_cycles=%s max_lost_run=%s reads=%d moves=%d\n",
                report_value(report, "cycles").c_str(), report_value(report, "lost_cycles").c_str(),
                report_value(report, "max_lost_run").c_str(), reads, moves);
    RecordProperty("lost_cycles", report_value(report, "lost_cycles"));
    ASSERT_EQ(failure, "") << "after " << reads << " reads and " << moves << " moves";
    EXPECT_GE(std::stoi(report_value(report, "cycles")), 5000);
    EXPECT_GT(std::stoi(report_value(report, "lost_cycles")), 60);
    EXPECT_EQ(report_value(report, "max_lost_run"), "2");
}

TEST(LossyLink, OneTripleLossInTheSamePatternFailsTheHandle) {
    SKIP_WITHOUT_SIM_LINK();
    simtest::SimLink link(lossy_with({"--lose-run-at", "20000:3"}));
    open_result opened = open_physical(link);
    ASSERT_NE(opened.handle, nullptr) << opened.error;
    mxk7_device* handle = opened.handle.get();

    const auto start = steady::now();
    read_result r;
    while (steady::now() - start < 40s) {
        r = read_status(handle);
        if (!r.ok) {
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    const auto failed_after = steady::now() - start;
    EXPECT_EQ(r.error, "Missing valid PDO feedback for 3 consecutive cycles; close and reconnect");
    // The pattern's own single and double losses did not do it: only the triple one.
    EXPECT_GE(failed_after, 19s);
    EXPECT_LE(failed_after, 25s);
}

}  // namespace
}  // namespace backendtest
