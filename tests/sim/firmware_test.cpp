// What real firmware brings: AL Control and mailbox answers that take time, emergency
// messages in front of SDO answers, a power cycle, and a watchdog error that holds until
// the master acknowledges it.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "segment_driver.h"

namespace simtest {
namespace {

// Gives the first entry with this key. An absent key yields a text that no expected value equals,
// so the comparison fails and prints it.
std::string report_entry(const sim::Segment& segment, const std::string& key) {
    for (const auto& [name, value] : segment.report()) {
        if (name == key) {
            return value;
        }
    }
    return "(missing)";
}

// A driver whose gripper was dropped to SAFE-OP with the error indication by its
// output watchdog, as a master killed in OP leaves it. Each request is given the
// firmware's time to act.
void leave_in_watchdog_error(SegmentDriver& driver, std::uint64_t delay_ms = 0) {
    driver.assign_station();
    driver.request(0x02);
    // The delay has to be at least the configured al_delay_ms, or the next step would meet a
    // gripper still in its old state.
    driver.wait_ms(delay_ms);
    driver.configure_process_data();
    driver.request(0x04);
    driver.wait_ms(delay_ms);
    driver.write_outputs(SegmentDriver::query());
    driver.request(0x08);
    driver.wait_ms(delay_ms);
    ASSERT_EQ(driver.al_status(), 0x0008);
    // No outputs are written for 101 ms, which lets the watchdog expire. Status 0x0014 is SAFE-OP
    // (0x04) with the error bit (0x10), and 0x001B is the code for the watchdog.
    driver.wait_ms(101);
    ASSERT_EQ(driver.al_status(), 0x0014);
    ASSERT_EQ(driver.read16(0x0134), 0x001B);
}

TEST(Firmware, TheWatchdogErrorHoldsUntilAcknowledged) {
    SegmentDriver driver;
    leave_in_watchdog_error(driver);
    // 0x01 asks for INIT without the acknowledge bit 0x10, so the state changes but the error bit
    // remains: 0x0011.
    driver.request(0x01);
    EXPECT_EQ(driver.al_status(), 0x0011) << "going down is allowed, the error stays";
    driver.request(0x02);
    EXPECT_EQ(driver.al_status(), 0x0011) << "going up is ignored while unacknowledged";
    EXPECT_EQ(driver.read16(0x0134), 0x001B);
    // 0x11 is INIT with the acknowledge bit. It clears the error bit and the status code together,
    // after which going up works again.
    driver.request(0x11);
    EXPECT_EQ(driver.al_status(), 0x0001);
    EXPECT_EQ(driver.read16(0x0134), 0x0000);
    driver.request(0x02);
    EXPECT_EQ(driver.al_status(), 0x0002);
}

TEST(Firmware, AlControlTakesEffectAfterTheDelayShowingTheOldStatusMeanwhile) {
    sim::SegmentConfig config;
    config.al_delay_ms = 5;
    SegmentDriver driver(config);
    leave_in_watchdog_error(driver, 5);

    driver.request(0x11);
    // 4 ms of the 5 have passed here, and the single millisecond below completes them, so both
    // sides of the limit are checked.
    driver.wait_ms(4);
    EXPECT_EQ(driver.al_status(), 0x0014) << "old state, old error indication";
    EXPECT_EQ(driver.read16(0x0134), 0x001B);
    driver.wait_ms(1);
    EXPECT_EQ(driver.al_status(), 0x0001);
    EXPECT_EQ(driver.read16(0x0134), 0x0000);

    // A second write before the firmware looked: it finds the last value only.
    driver.request(0x02);
    // PRE-OP is requested, then INIT 2 ms later, and the status is read 5 ms after the first
    // write. PRE-OP must not have been entered in between, which the log of status changes below
    // confirms.
    driver.wait_ms(2);
    driver.request(0x01);
    driver.wait_ms(3);
    EXPECT_EQ(driver.al_status(), 0x0001);
    driver.request(0x02);
    driver.wait_ms(5);
    EXPECT_EQ(driver.al_status(), 0x0002);
    EXPECT_EQ(report_entry(driver.segment, "al_control_writes"),
              "0x0002,0x0004,0x0008,0x0011,0x0002,0x0001,0x0002")
        << "every write is logged when it is made";
    // Seven writes but six changes: 0x0014 came from the watchdog without a write, and the
    // overwritten 0x0002 and the 0x0001 that replaced it changed nothing.
    EXPECT_EQ(report_entry(driver.segment, "al_status_changes"),
              "0x0002,0x0004,0x0008,0x0014,0x0001,0x0002");
}

TEST(Firmware, MailboxAnswersAppearAfterTheDelay) {
    sim::SegmentConfig config;
    config.mailbox_delay_ms = 3;
    SegmentDriver driver(config);
    driver.to_preop();
    ASSERT_EQ(driver.mailbox_write(driver.sdo_request(0x40, 0x1008, 0)), 1);
    // 2 ms is short of the configured 3 and the mailbox must still be empty; one more millisecond
    // brings the answer.
    driver.wait_ms(2);
    EXPECT_FALSE(driver.mailbox_read()) << "not answered yet";
    driver.wait_ms(1);
    const auto answer = driver.mailbox_read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->index(), 0x1008);
}

// What the read mailbox holds after each of three uploads: E for an emergency in front of
// the answer, A for the answer alone.
TEST(Firmware, EmergenciesPrecedeTheConfiguredSdoAnswers) {
    // emergencies is the number of SDO answers that get an emergency in front of them, counted
    // from the first; every_sdo_answer sets no limit.
    struct Case {
        std::uint32_t emergencies;
        std::string expected;
    };
    const Case cases[] = {
        {0, "AAA"}, {1, "EAA"}, {2, "EEA"}, {sim::SegmentConfig::every_sdo_answer, "EEE"}};
    for (const Case& c : cases) {
        sim::SegmentConfig config;
        config.emergencies = c.emergencies;
        SegmentDriver driver(config);
        driver.to_preop();
        std::string seen;
        for (int i = 0; i < 3; ++i) {
            const auto first = driver.upload(0x1C12, 1);
            ASSERT_TRUE(first);
            ASSERT_EQ(first->type(), 3);
            // Both kinds of message are CoE, mailbox type 3; the service in the CoE header tells
            // them apart, 0x1000 for an emergency and 0x3000 for an SDO answer.
            if (first->coe() == 0x1000) {
                seen += 'E';
                EXPECT_EQ(first->length(), 10);
                // The 6 bytes of mailbox header and 2 of CoE header put the error code at byte 8.
                // The length of 10 is the CoE header plus 8 bytes of emergency.
                EXPECT_EQ(wire::get_u16(first->bytes.data(), 8), 0xFF01) << "error code";
                EXPECT_EQ(first->bytes[10], 0x80) << "error register";
                EXPECT_EQ(first->bytes[11], 'K');
                EXPECT_EQ(first->bytes[12], '7');
                EXPECT_EQ(first->bytes[13], seen.size()) << "the emergency's serial number";
                // Holds because emergencies come before any plain answer: seen then consists of E
                // alone, and its size is the number of emergencies so far.
                const auto answer = driver.mailbox_read();
                ASSERT_TRUE(answer) << "the answer follows once the emergency is read";
                EXPECT_EQ(answer->coe(), 0x3000);
                EXPECT_EQ(answer->command(), 0x4B);
                EXPECT_EQ(answer->index(), 0x1C12);
                // Both messages draw on one counter, which runs from 1 to 7 and skips 0: after 3
                // comes 4, after 7 comes 1.
                EXPECT_EQ(answer->counter(), first->counter() % 7 + 1);
            } else {
                seen += 'A';
                EXPECT_EQ(first->coe(), 0x3000);
                EXPECT_EQ(first->index(), 0x1C12);
            }
            EXPECT_FALSE(driver.mailbox_read()) << "nothing more";
        }
        EXPECT_EQ(seen, c.expected) << c.emergencies;
        EXPECT_EQ(report_entry(driver.segment, "emergencies"),
                  std::to_string(std::count(seen.begin(), seen.end(), 'E')));
    }
}

TEST(Firmware, APowerCycleForgetsEverythingTheMasterSetButTheJawStaysPut) {
    sim::SegmentConfig config;
    // At power-on 1C12:00 is 2. The test overwrites it with 1, so that finding 2 later proves the
    // dictionary was restored.
    config.objects = {{{0x1C12, 0}, {0x02}}, {{0x1C12, 2}, {0x00, 0x00}}};
    config.emergencies = 1;
    SegmentDriver driver(config);
    driver.to_preop();
    // The one configured emergency is used up here; seeing another after the power cycle shows
    // that its count starts again too.
    ASSERT_EQ(driver.upload(0x1C12, 0)->coe(), 0x1000);
    ASSERT_TRUE(driver.mailbox_read());
    ASSERT_EQ(driver.download(0x1C12, 0, {0x01})->command(), 0x60);
    driver.configure_process_data();
    driver.request(0x04);
    driver.write_outputs(SegmentDriver::query());
    driver.request(0x08);
    ASSERT_EQ(driver.al_status(), 0x0008);
    const auto move = SegmentDriver::move(0xA1, 1000, 5000, 0);
    // Writing the outputs every 10 ms keeps the watchdog from expiring while the jaw travels to
    // 1000.
    for (int i = 0; i < 10; ++i) {
        driver.al_status();
        driver.write_outputs(move);
        driver.wait_ms(10);
    }
    ASSERT_EQ(driver.segment.jaw().position, 1000);

    driver.segment.power_cycle(driver.now_us);
    int wkc = 0;
    // The working counter is what matters here: no slave answers to the old address, so it is 0
    // although the frame returns.
    driver.fprd(0x0130, 2, &wkc);
    EXPECT_EQ(wkc, 0) << "station address 0x1001 is gone";
    EXPECT_EQ(wire::get_u16(driver.one(APRD, 0, 0x0010, {0, 0}).data.data(), 0), 0);
    driver.assign_station();
    EXPECT_EQ(driver.al_status(), 0x0001);
    EXPECT_EQ(driver.read16(0x0134), 0x0000);
    // The mailbox SyncManager, low bytes first: start 0x1000, length 0x0080, control 0x26, and
    // byte 6 set to activate it.
    EXPECT_EQ(driver.fprd(0x0800, 8),
              (std::vector<std::uint8_t>{0x00, 0x10, 0x80, 0x00, 0x26, 0x00, 0x01, 0x01}));
    EXPECT_EQ(driver.fprd(0x0810, 8)[6], 0x00) << "process-data SyncManagers unset";
    driver.request(0x02);
    ASSERT_EQ(driver.al_status(), 0x0002);
    EXPECT_EQ(driver.upload(0x1C12, 0)->coe(), 0x1000) << "emergencies again after power-up";
    const auto count = driver.mailbox_read();
    ASSERT_TRUE(count);
    EXPECT_EQ(count->bytes[12], 0x02) << "the dictionary as at power-on";
    // After the restart the emergency took counter 1 and the answer 2.
    EXPECT_EQ(count->counter(), 2) << "the mailbox counters start afresh";
    EXPECT_EQ(driver.segment.jaw().position, 1000);
    EXPECT_EQ(driver.segment.jaw().target, 1000);
    EXPECT_EQ(report_entry(driver.segment, "power_cycles"), "1");
    // The report outlives the power cycle: it still lists the download made before it, and the
    // changes below show the fall from OP to INIT.
    EXPECT_EQ(report_entry(driver.segment, "sdo_downloads"), "1C12:00=01");
    EXPECT_EQ(report_entry(driver.segment, "al_status_changes"),
              "0x0002,0x0004,0x0008,0x0001,0x0002");
}

TEST(Firmware, PowerCycleAfterCyclesMeetsTheNextCycleOnce) {
    sim::SegmentConfig config;
    config.power_cycle_after_cycles = 5;
    SegmentDriver driver(config);
    driver.to_op();
    // Each cycle begins with the status read, so five pass whole and the power cycle shows at the
    // read that opens the sixth.
    for (int i = 0; i < 5; ++i) {
        int wkc = 0;
        driver.fprd(0x0130, 2, &wkc);
        ASSERT_EQ(wkc, 1) << "cycle " << i;
        driver.write_outputs(SegmentDriver::query());
        driver.wait_ms(10);
    }
    int wkc = 0;
    driver.fprd(0x0130, 2, &wkc);
    EXPECT_EQ(wkc, 0) << "the sixth cycle finds the gripper just powered up";

    // Brings the gripper up again, station address included, since the power cycle cleared that as
    // well.
    driver.to_op();
    // Twenty cycles are well beyond the configured five, so a count that started over would show
    // up here.
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(driver.al_status(), 0x0008) << "only once, cycle " << i;
        driver.write_outputs(SegmentDriver::query());
        driver.wait_ms(10);
    }
    EXPECT_EQ(report_entry(driver.segment, "power_cycles"), "1");
}

}  // namespace
}  // namespace simtest
