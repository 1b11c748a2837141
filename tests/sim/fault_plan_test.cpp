// Faults of the link: dropped frames, lost exchange cycles, silence; and the report.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "segment_driver.h"

namespace simtest {
namespace {

// Turns the report's list of pairs into a map for lookup by key; if a key came twice, the later
// value would win.
std::map<std::string, std::string> report_of(const sim::Segment& segment) {
    std::map<std::string, std::string> report;
    for (const auto& [key, value] : segment.report()) {
        report[key] = value;
    }
    return report;
}

// One backend cycle: true when all three datagrams were answered.
bool cycle(SegmentDriver& driver) {
    // Each step is sent only if the one before it was answered, so a cycle that loses its status
    // read writes no outputs and reads no inputs.
    const bool status = driver.one(FPRD, driver.station, 0x0130, {0, 0}).wkc == 1;
    const bool outputs = status && driver.write_outputs(SegmentDriver::query()) == 1;
    const bool inputs =
        outputs &&
        driver.one(FPRD, driver.station, 0x1400, std::vector<std::uint8_t>(26, 0)).wkc == 1;
    // The wait is made for failed cycles too. Cycle n thus starts 10 ms times n after the first,
    // which the tests with planned times rely on.
    driver.wait_ms(10);
    return inputs;
}

TEST(FaultPlan, DroppedFramesFollowTheSeed) {
    // A fresh driver for each run, so that the sequence of losses starts again from the seed.
    const auto run = [](std::uint64_t seed) {
        sim::SegmentConfig config;
        config.drop = 0.25;
        config.seed = seed;
        SegmentDriver driver(config);
        std::string pattern;
        for (int i = 0; i < 400; ++i) {
            // One frame gives one character, so two runs can be compared frame by frame and not
            // just by their number of losses.
            pattern += driver.one(BRD, 0, 0x0000, {0, 0}).wkc == 1 ? '.' : 'x';
        }
        return pattern;
    };
    const std::string first = run(7);
    EXPECT_EQ(first, run(7));
    EXPECT_NE(first, run(8));
    // 400 frames at 0.25 lose 100 on average with a spread of about 9. The bounds lie more than
    // four spreads away on either side, so they hold for practically any seed.
    const auto lost = std::count(first.begin(), first.end(), 'x');
    EXPECT_GT(lost, 60);
    EXPECT_LT(lost, 140);
}

TEST(FaultPlan, LostCyclesNeverRunLongerThanAllowed) {
    sim::SegmentConfig config;
    // At 0.6, runs of three or more would be common without the cap, so finding a longest run of
    // exactly 2 shows that the cap is at work and is also reached.
    config.lose_cycles = 0.6;
    config.max_lost_run = 2;
    SegmentDriver driver(config);
    driver.to_op();
    int run = 0;
    int longest = 0;
    int lost = 0;
    for (int i = 0; i < 300; ++i) {
        if (cycle(driver)) {
            run = 0;
        } else {
            ++lost;
            // The run is raised before it is compared, so a single lost cycle already counts as a
            // run of 1.
            longest = std::max(longest, ++run);
        }
    }
    EXPECT_EQ(longest, 2);
    EXPECT_GT(lost, 60);
    // Two lost cycles in a row leave 30 ms between two writes of the outputs, which the watchdog
    // tolerates.
    EXPECT_EQ(driver.al_status(), 0x0008) << "losing cycles does not trip the watchdog here";
    auto report = report_of(driver.segment);
    EXPECT_EQ(report["lost_cycles"], std::to_string(lost));
    EXPECT_EQ(report["max_lost_run"], "2");
    EXPECT_EQ(report["cycles"], "301");  // and the status read just above
}

TEST(FaultPlan, OneRunOfLostCyclesAtItsTimeAndShutdownTrafficStillPasses) {
    sim::SegmentConfig config;
    // The run begins 100 ms in and lasts 4 cycles. Ten cycles of 10 ms come before it, the cycles
    // at 100 to 130 ms are lost, and the remaining six of the twenty pass.
    config.lose_run_at = sim::LostRun{100, 4};
    SegmentDriver driver(config);
    driver.to_op();
    std::string pattern;
    for (int i = 0; i < 20; ++i) {
        pattern += cycle(driver) ? '.' : 'x';
    }
    EXPECT_EQ(pattern, "..........xxxx......");
    EXPECT_EQ(report_of(driver.segment)["max_lost_run"], "4");
}

TEST(FaultPlan, SilenceAfterOpAnswersNothingAnyMore) {
    sim::SegmentConfig config;
    config.silent_after_ms = 50;
    SegmentDriver driver(config);
    driver.to_op();
    // Five cycles start at 0 to 40 ms and are answered; the sixth starts at 50 ms, when the
    // silence has begun.
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(cycle(driver));
    }
    EXPECT_FALSE(cycle(driver));
    // The driver reports 0xFFFF when no frame returns, which differs from a working counter of 0,
    // where the frame came back but no slave served it.
    EXPECT_EQ(driver.one(BRD, 0, 0x0000, {0, 0}).wkc, 0xFFFF) << "no frame came back";
}

// Silent from the second write of AL Control with PRE-OP: the frames before it and the
// first such write are answered, that frame and everything after it are not, and the
// report says when it began.
TEST(FaultPlan, SilenceAtAFrameAnswersNothingFromIt) {
    sim::SegmentConfig config;
    // The plan reads as command, register, value and occurrence: the second FPWR to 0x0120 that
    // carries 2.
    config.silent_at = sim::parse_silence_plan("fpwr:0x0120=2#2");
    ASSERT_TRUE(config.silent_at);
    SegmentDriver driver(config);
    driver.assign_station();
    // A write to the right register with another value does not count as an occurrence, so the
    // next write is still the first.
    EXPECT_EQ(driver.one(FPWR, driver.station, 0x0120, {0x04, 0x00}).wkc, 1) << "another value";
    EXPECT_EQ(driver.one(FPWR, driver.station, 0x0120, {0x02, 0x00}).wkc, 1) << "the first one";
    EXPECT_EQ(report_of(driver.segment).at("silent_since_us"), "none");
    EXPECT_EQ(driver.one(FPWR, driver.station, 0x0120, {0x02, 0x00}).wkc, 0xFFFF);
    EXPECT_EQ(driver.one(BRD, 0, 0x0000, {0, 0}).wkc, 0xFFFF) << "no frame comes back";
    EXPECT_NE(report_of(driver.segment).at("silent_since_us"), "none");

    // @9 is the offset into the datagram's data where the value is compared. The value lies low
    // byte first, so 0x1C12 is 0x12 at byte 9 and 0x1C at byte 10.
    const auto at = sim::parse_silence_plan("fpwr:0x1000@9=0x1C12");
    ASSERT_TRUE(at);
    std::vector<std::uint8_t> request(16, 0);
    request[9] = 0x12;
    request[10] = 0x1C;
    const bytes sdo = build_frame({{FPWR, 0x1001, 0x1000, request, 0}});
    EXPECT_TRUE(sim::matches_silence_plan(*at, sdo.data(), sdo.size()));
    // Command and register are the same here and the data is zero, so a plan that ignored the
    // value would match.
    const bytes other = build_frame({{FPWR, 0x1001, 0x1000, std::vector<std::uint8_t>(16, 0), 0}});
    EXPECT_FALSE(sim::matches_silence_plan(*at, other.data(), other.size()));
    // In turn: no register, an empty one, a command that is not taken, an address beyond 16 bits,
    // a value that is no number, occurrence 0, a negative value, and an offset without a value.
    // The parser answers these with an empty result, not an exception.
    for (const char* wrong : {"fpwr", "fpwr:", "lwr:0x0120", "fpwr:0x10000", "fpwr:0x0120=x",
                              "fpwr:0x0120#0", "fpwr:0x0120=-1", "fpwr:0x1000@9"}) {
        EXPECT_FALSE(sim::parse_silence_plan(wrong)) << wrong;
    }
}

TEST(Report, CountsFramesStatesWritesAndPeriods) {
    SegmentDriver driver;
    driver.to_op();
    for (int i = 0; i < 50; ++i) {
        cycle(driver);
    }
    driver.request(0x12);
    auto report = report_of(driver.segment);
    // Presence is checked before the values, because operator[] on the map below would insert a
    // missing key with an empty value.
    for (const char* key : {"frames_received", "frames_answered", "frames_dropped", "al_status",
                            "al_control_writes", "object.1C12.00", "object.1C13.00", "cycles",
                            "lost_cycles", "max_lost_run", "period_us_mean", "period_us_p50",
                            "period_us_p99", "period_us_max_dev", "last_command"}) {
        EXPECT_EQ(report.count(key), 1u) << key;
    }
    EXPECT_EQ(report["frames_received"], report["frames_answered"]);
    EXPECT_EQ(report["frames_dropped"], "0");
    EXPECT_EQ(report["al_status"], "0x0002");
    // The log holds the words as written, with the acknowledge bit in 0x0012, while al_status
    // above shows the resulting state 0x0002.
    EXPECT_EQ(report["al_control_writes"], "0x0002,0x0004,0x0008,0x0012");
    EXPECT_EQ(report["object.1C12.00"], "01");
    EXPECT_EQ(report["object.1C13.00"], "01");
    EXPECT_EQ(report["cycles"], "50");
    // The driver's clock is simulated and moves by exactly 10 ms a cycle, so the periods can be
    // compared exactly, with a deviation of zero.
    EXPECT_EQ(report["period_us_mean"], "10000.0");
    EXPECT_EQ(report["period_us_p50"], "10000");
    EXPECT_EQ(report["period_us_p99"], "10000");
    EXPECT_EQ(report["period_us_max_dev"], "0.0");
    EXPECT_EQ(report["last_command"], "0xA0");
}

// The planned loss of one frame: counted from its origin, lost before the slaves see it or
// after they served it, once; the report counts the frames of a clean open and session.
TEST(FaultPlan, PlannedLossTakesOneFrameCountedFromItsOrigin) {
    // served tells which half of the trip is lost: false drops the frame before the slave sees it,
    // true lets the slave act on it and drops the reply.
    struct loss_case {
        const char* name;
        sim::LossOrigin origin;
        bool served;
    };
    const loss_case cases[] = {
        {"from the start, before the slave", {sim::LossOrigin::start, 1}, false},
        {"from the start, only the reply", {sim::LossOrigin::start, 1}, true},
        {"from the second counting broadcast", {sim::LossOrigin::open, 2}, false},
    };
    for (const loss_case& c : cases) {
        sim::SegmentConfig config;
        config.loss_origin = c.origin;
        // Frame 3 from the origin: the station address write after a count and an AL read.
        config.planned_loss = sim::PlannedLoss{3, c.served};
        SegmentDriver driver(config);
        // With the origin at the second counting broadcast, these three frames lie before it. If
        // they were counted, the loss would hit too early and the checks below would fail.
        if (c.origin.kind == sim::LossOrigin::open) {
            EXPECT_EQ(driver.one(BRD, 0, 0x0000, {0, 0}).wkc, 1) << c.name;  // the first open
            driver.one(FPRD, 0x1001, 0x0130, {0, 0});
            driver.one(FPRD, 0x1001, 0x0130, {0, 0});
        }
        EXPECT_EQ(driver.one(BRD, 0, 0x0000, {0, 0}).wkc, 1) << c.name;
        EXPECT_EQ(driver.one(BRD, 0, 0x0130, {0, 0}).wkc, 1) << c.name;
        EXPECT_EQ(driver.one(APWR, 0, 0x0010, u16_bytes(0x1001)).wkc, 0xFFFF) << c.name;
        // Set by hand, since assigning the address through the driver would send further frames
        // and shift the count.
        driver.station = 0x1001;
        // The station address landed only where the slave served the lost frame.
        int wkc = 0;
        driver.fprd(0x0010, 2, &wkc);
        EXPECT_EQ(wkc, c.served ? 1 : 0) << c.name;
        EXPECT_EQ(driver.one(APWR, 0, 0x0010, u16_bytes(0x1001)).wkc, 1) << c.name << ": once";
        const auto report = report_of(driver.segment);
        EXPECT_EQ(report.at("planned_losses"), "1") << c.name;
        // The five are the count, the AL read, the lost write, the read of the station address and
        // the repeated write. The lost frame is counted as well.
        EXPECT_EQ(report.at("frames_from_origin"), "5") << c.name;
    }

    sim::SegmentConfig config;
    // The origin is the start of the close, so the frames of the open and the status read in OP
    // leave the count at 0.
    config.loss_origin = sim::LossOrigin{sim::LossOrigin::close, 1};
    config.planned_loss = sim::PlannedLoss{2, false};
    SegmentDriver driver(config);
    driver.to_op();
    EXPECT_EQ(driver.al_status(), 0x0008);
    auto report = report_of(driver.segment);
    EXPECT_EQ(report.at("frames_to_op"), "none") << "counted from the origin, not met yet";
    EXPECT_EQ(report.at("frames_from_origin"), "0");
    driver.request(0x12);                                             // frame 1 of the close
    EXPECT_EQ(driver.one(FPRD, 0x1001, 0x0130, {0, 0}).wkc, 0xFFFF);  // frame 2: lost
    EXPECT_EQ(driver.al_status(), 0x0002);
    report = report_of(driver.segment);
    // The request, the lost read and the read that was answered.
    EXPECT_EQ(report.at("frames_from_origin"), "3");
    EXPECT_EQ(report.at("planned_losses"), "1");
}

TEST(FaultPlan, FramesToOpCountTheOpenUpToTheFirstStatusReadInOp) {
    SegmentDriver driver(sim::SegmentConfig{});
    driver.to_op();
    // Reaching OP is not enough: the count is settled by the first status read that shows OP,
    // which the next line makes.
    EXPECT_EQ(report_of(driver.segment).at("frames_to_op"), "none");
    EXPECT_EQ(driver.al_status(), 0x0008);
    const std::string first_read_in_op = report_of(driver.segment).at("frames_from_origin");
    // A further read moves frames_from_origin on, while frames_to_op has to keep the value taken
    // at the first read.
    driver.al_status();
    const auto report = report_of(driver.segment);
    EXPECT_EQ(report.at("frames_to_op"), first_read_in_op);
    EXPECT_EQ(report.at("planned_losses"), "0");
}

}  // namespace
}  // namespace simtest
