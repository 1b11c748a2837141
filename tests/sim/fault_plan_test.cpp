// Faults of the link: dropped frames, lost exchange cycles, silence; and the report.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "segment_driver.h"

namespace simtest {
namespace {

std::map<std::string, std::string> report_of(const sim::Segment& segment) {
    std::map<std::string, std::string> report;
    for (const auto& [key, value] : segment.report()) {
        report[key] = value;
    }
    return report;
}

// One backend cycle: true when all three datagrams were answered.
bool cycle(SegmentDriver& driver) {
    const bool status = driver.one(FPRD, driver.station, 0x0130, {0, 0}).wkc == 1;
    const bool outputs = status && driver.write_outputs(SegmentDriver::query()) == 1;
    const bool inputs =
        outputs &&
        driver.one(FPRD, driver.station, 0x1400, std::vector<std::uint8_t>(26, 0)).wkc == 1;
    driver.wait_ms(10);
    return inputs;
}

TEST(FaultPlan, DroppedFramesFollowTheSeed) {
    const auto run = [](std::uint64_t seed) {
        sim::SegmentConfig config;
        config.drop = 0.25;
        config.seed = seed;
        SegmentDriver driver(config);
        std::string pattern;
        for (int i = 0; i < 400; ++i) {
            pattern += driver.one(BRD, 0, 0x0000, {0, 0}).wkc == 1 ? '.' : 'x';
        }
        return pattern;
    };
    const std::string first = run(7);
    EXPECT_EQ(first, run(7));
    EXPECT_NE(first, run(8));
    const auto lost = std::count(first.begin(), first.end(), 'x');
    EXPECT_GT(lost, 60);
    EXPECT_LT(lost, 140);
}

TEST(FaultPlan, LostCyclesNeverRunLongerThanAllowed) {
    sim::SegmentConfig config;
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
            longest = std::max(longest, ++run);
        }
    }
    EXPECT_EQ(longest, 2);
    EXPECT_GT(lost, 60);
    EXPECT_EQ(driver.al_status(), 0x0008) << "losing cycles does not trip the watchdog here";
    auto report = report_of(driver.segment);
    EXPECT_EQ(report["lost_cycles"], std::to_string(lost));
    EXPECT_EQ(report["max_lost_run"], "2");
    EXPECT_EQ(report["cycles"], "301");  // and the status read just above
}

TEST(FaultPlan, OneRunOfLostCyclesAtItsTimeAndShutdownTrafficStillPasses) {
    sim::SegmentConfig config;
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
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(cycle(driver));
    }
    EXPECT_FALSE(cycle(driver));
    EXPECT_EQ(driver.one(BRD, 0, 0x0000, {0, 0}).wkc, 0xFFFF) << "no frame came back";
}

TEST(Report, CountsFramesStatesWritesAndPeriods) {
    SegmentDriver driver;
    driver.to_op();
    for (int i = 0; i < 50; ++i) {
        cycle(driver);
    }
    driver.request(0x12);
    auto report = report_of(driver.segment);
    for (const char* key : {"frames_received", "frames_answered", "frames_dropped", "al_status",
                            "al_control_writes", "object.1C12.00", "object.1C13.00", "cycles",
                            "lost_cycles", "max_lost_run", "period_us_mean", "period_us_p50",
                            "period_us_p99", "period_us_max_dev", "last_command"}) {
        EXPECT_EQ(report.count(key), 1u) << key;
    }
    EXPECT_EQ(report["frames_received"], report["frames_answered"]);
    EXPECT_EQ(report["frames_dropped"], "0");
    EXPECT_EQ(report["al_status"], "0x0002");
    EXPECT_EQ(report["al_control_writes"], "0x0002,0x0004,0x0008,0x0012");
    EXPECT_EQ(report["object.1C12.00"], "01");
    EXPECT_EQ(report["object.1C13.00"], "01");
    EXPECT_EQ(report["cycles"], "50");
    EXPECT_EQ(report["period_us_mean"], "10000.0");
    EXPECT_EQ(report["period_us_p50"], "10000");
    EXPECT_EQ(report["period_us_p99"], "10000");
    EXPECT_EQ(report["period_us_max_dev"], "0.0");
    EXPECT_EQ(report["last_command"], "0xA0");
}

}  // namespace
}  // namespace simtest
