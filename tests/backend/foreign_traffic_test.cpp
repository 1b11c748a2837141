// A physical gripper on an adapter that also carries another protocol's broadcasts: a
// flood of 100 000 frames/s in bursts every millisecond arrives at the master's end, from
// a process of its own, while the library opens, moves, watches and closes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "e2e_support.h"
#include "flood.h"

namespace backendtest {
namespace {

using namespace std::chrono_literals;

constexpr int flood_rate = 100000;  // frames/s

// The flood goes out on the simulator's end, which the simulator does not take in, and
// arrives at the master's end.
struct flooded_link {
    simtest::SimLink link;
    unsigned long long arrived_before = simtest::received_frames(link.master_interface());
    simtest::ForeignFlood flood{link.simulator_interface(), flood_rate};

    // Stops the flood, and checks that most of it reached the master's end meanwhile, or
    // the test proved nothing.
    void stop_flood() {
        const auto summary = flood.stop();
        const unsigned long long arrived =
            simtest::received_frames(link.master_interface()) - arrived_before;
        std::printf("flood: sent=%s late_bursts=%s in %s s; arrived at the master's end: %llu\n",
                    report_value(summary, "sent").c_str(),
                    report_value(summary, "late_bursts").c_str(),
                    report_value(summary, "seconds").c_str(), arrived);
        const double seconds = std::atof(report_value(summary, "seconds").c_str());
        EXPECT_GE(static_cast<double>(arrived), 0.5 * flood_rate * seconds);
    }
};

TEST(ForeignTraffic, TwentySecondSessionKeepsTheHandleReady) {
    SKIP_WITHOUT_SIM_LINK();
    flooded_link flooded;
    std::this_thread::sleep_for(100ms);  // a queue of foreign frames before the first datagram
    open_result opened = open_physical(flooded.link);
    ASSERT_NE(opened.handle, nullptr) << opened.error;
    // A move every two seconds, echoed through the flood.
    const session_result session = watch_and_move(opened.handle.get(), 20s, 40);
    opened.handle.reset();
    flooded.stop_flood();
    const auto report = flooded.link.stop_and_report();
    std::printf("cycles=%s reads=%d moves=%d\n", report_value(report, "cycles").c_str(),
                session.reads, session.moves);
    ASSERT_EQ(session.failure, "")
        << "after " << session.reads << " reads and " << session.moves << " moves";
    EXPECT_GE(session.moves, 5);
    EXPECT_GE(std::stoi(report_value(report, "cycles")), 1500);
    EXPECT_EQ(report_value(report, "al_status"), "0x0002") << "the close took it to PRE-OP";
}

TEST(ForeignTraffic, OpenSucceedsUnderTheFlood) {
    SKIP_WITHOUT_SIM_LINK();
    flooded_link flooded;
    std::this_thread::sleep_for(100ms);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        open_result opened = open_physical(flooded.link);
        ASSERT_NE(opened.handle, nullptr) << "open " << attempt << ": " << opened.error;
        char serial[MXK7_INFO_SIZE];
        char version[MXK7_INFO_SIZE];
        mxk7_info(opened.handle.get(), serial, version);
        EXPECT_STREQ(serial, "K7-000123");
        EXPECT_STREQ(version, "MX-K7_V2.3_2024.03.15");
        const read_result r = read_status(opened.handle.get());
        EXPECT_TRUE(r.ok) << r.error;
    }
    flooded.stop_flood();
}

}  // namespace
}  // namespace backendtest
