// The AL state machine: transitions, refusals, the error indication and its acknowledge,
// configured delays and faults, the process-data watchdog.
#include <gtest/gtest.h>

#include "segment_driver.h"

namespace simtest {
namespace {

// Climbs one state at a time with the set-up each step needs, then goes down again. The AL status
// is read after every request.
TEST(AlStates, TheBackendsPathGoesUpToOpAndBackToPreop) {
    SegmentDriver driver;
    driver.assign_station();
    EXPECT_EQ(driver.al_status(), 0x0001);
    driver.request(0x02);
    EXPECT_EQ(driver.al_status(), 0x0002);
    // SyncManagers 2 and 3 must be set before SAFE-OP is requested, because the slave checks them
    // on that transition.
    driver.configure_process_data();
    driver.request(0x04);
    EXPECT_EQ(driver.al_status(), 0x0004);
    EXPECT_EQ(driver.write_outputs(SegmentDriver::query()), 1);
    driver.request(0x08);
    EXPECT_EQ(driver.al_status(), 0x0008);
    EXPECT_EQ(driver.read16(0x0134), 0x0000);
    // 0x12 is PRE-OP (2) with the acknowledge bit 0x10. Going down may skip SAFE-OP, which going
    // up may not.
    driver.request(0x12);
    EXPECT_EQ(driver.al_status(), 0x0002);
    driver.request(0x01);
    EXPECT_EQ(driver.al_status(), 0x0001);
}

TEST(AlStates, InvalidRequestsKeepTheStateAndSetErrorAndCode) {
    struct Case {
        const char* name;
        std::uint16_t from;  // 1 INIT, 2 PRE-OP
        std::uint16_t request;
        std::uint16_t code;
    };
    const Case cases[] = {
        {"INIT to OP skips states", 1, 0x08, 0x0011},
        {"INIT to SAFE-OP skips PRE-OP", 1, 0x04, 0x0011},
        {"PRE-OP to OP skips SAFE-OP", 2, 0x08, 0x0011},
        {"BOOT is not supported", 1, 0x03, 0x0013},
        {"an unknown state", 2, 0x05, 0x0012},
    };
    for (const Case& c : cases) {
        // Each case gets a new segment, since an error left by one case would block the next.
        SegmentDriver driver;
        driver.assign_station();
        if (c.from == 2) {
            driver.request(0x02);
        }
        driver.request(c.request);
        // The state stays and the error bit is added: PRE-OP asked for OP reads 0x02 | 0x10 =
        // 0x12.
        EXPECT_EQ(driver.al_status(), c.from | 0x10) << c.name;
        EXPECT_EQ(driver.read16(0x0134), c.code) << c.name;
    }
}

// A pending error is cleared only by a request that carries the bit 0x10. The refusal is
// configured for PRE-OP, so it returns as soon as PRE-OP is asked for again.
TEST(AlStates, AnErrorBlocksGoingUpUntilAcknowledged) {
    sim::SegmentConfig config;
    config.refuse = {sim::AlState::preop};
    SegmentDriver driver(config);
    driver.assign_station();
    driver.request(0x02);
    EXPECT_EQ(driver.al_status(), 0x0011);
    EXPECT_EQ(driver.read16(0x0134), 0x0011);
    driver.request(0x01);  // the same state: nothing changes, the error stays
    EXPECT_EQ(driver.al_status(), 0x0011);
    driver.request(0x11);  // acknowledge in INIT
    EXPECT_EQ(driver.al_status(), 0x0001);
    EXPECT_EQ(driver.read16(0x0134), 0x0000);
    driver.request(0x12);  // acknowledge and ask again: refused again
    EXPECT_EQ(driver.al_status(), 0x0011);
}

TEST(AlStates, RefusedTransitionsPerOption) {
    for (const sim::AlState refused :
         {sim::AlState::preop, sim::AlState::safeop, sim::AlState::op}) {
        sim::SegmentConfig config;
        config.refuse = {refused};
        SegmentDriver driver(config);
        driver.to_op();
        const auto into = static_cast<std::uint16_t>(refused);
        // The slave stays one state below the refused one: 2 leaves 1, 4 leaves 2 and 8 leaves 4.
        // Refusing SAFE-OP thus reads 0x02 | 0x10 = 0x12.
        const std::uint16_t stays = into == 2 ? 1 : into == 4 ? 2 : 4;
        EXPECT_EQ(driver.al_status(), stays | 0x10) << "refusing " << into;
        EXPECT_EQ(driver.read16(0x0134), 0x0011) << "refusing " << into;
    }
}

TEST(AlStates, ErrorsStillAllowGoingDownAndStay) {
    sim::SegmentConfig config;
    config.refuse = {sim::AlState::op};
    SegmentDriver driver(config);
    driver.to_op();
    ASSERT_EQ(driver.al_status(), 0x0014);
    // Without the acknowledge bit the slave does go down, but the error goes with it: 0x14 becomes
    // 0x12. The next request, 0x12, keeps the state and clears the bit.
    driver.request(0x02);
    EXPECT_EQ(driver.al_status(), 0x0012);
    driver.request(0x12);
    EXPECT_EQ(driver.al_status(), 0x0002);
}

TEST(AlStates, MailboxSyncManagersMustBeSetForPreop) {
    sim::SegmentConfig config;
    config.mailbox_sm = sim::MailboxPreset::empty;
    SegmentDriver empty(config);
    empty.assign_station();
    EXPECT_EQ(empty.read16(0x0800), 0);
    empty.request(0x02);
    EXPECT_EQ(empty.al_status(), 0x0011);
    EXPECT_EQ(empty.read16(0x0134), 0x0016);
    // The settings are written first, then one request both acknowledges the error and asks for
    // PRE-OP again.
    empty.configure_mailboxes();
    empty.request(0x12);
    EXPECT_EQ(empty.al_status(), 0x0002);

    config.mailbox_sm = sim::MailboxPreset::half;
    SegmentDriver half(config);
    half.assign_station();
    // Only SyncManager 0 has its start address here and SyncManager 1 is still zero, which is
    // refused with the same code as both being empty.
    EXPECT_EQ(half.read16(0x0800), 0x1000);
    EXPECT_EQ(half.read16(0x0808), 0x0000);
    half.request(0x02);
    EXPECT_EQ(half.read16(0x0134), 0x0016);

    SegmentDriver preset;
    preset.assign_station();
    // Read low byte first: start 0x1000, length 0x0080, control 0x26, status 0, activated. The
    // last byte is the slave's own switch-off.
    EXPECT_EQ(preset.fprd(0x0800, 8),
              (std::vector<std::uint8_t>{0x00, 0x10, 0x80, 0x00, 0x26, 0x00, 0x01, 0x01}))
        << "SM0 as from the EEPROM, switched off by the slave in INIT";
    // The second mailbox starts right behind the first: 0x1000 + 0x80 = 0x1080.
    EXPECT_EQ(preset.read16(0x0808), 0x1080);
}

// Each case spoils one setting of one SyncManager and leaves the other good. The code tells which
// one was at fault: 0x001D for the outputs, 0x001E for the inputs.
TEST(AlStates, SafeopNeedsProcessDataSyncManagersMatchingTheMapping) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> sm2;
        std::vector<std::uint8_t> sm3;
        std::uint16_t code;
    };
    // Start 0x1100, length 26, control 0x64 (written by the master), activated. The cases move
    // from here: 0x1040 lies inside the mailbox at 0x1000, and inputs at 0x1110 fall into the
    // outputs, which end at 0x1119.
    const std::vector<std::uint8_t> good2 = {0x00, 0x11, 26, 0x00, 0x64, 0x00, 0x01, 0x00};
    const std::vector<std::uint8_t> good3 = {0x00, 0x14, 26, 0x00, 0x20, 0x00, 0x01, 0x00};
    const Case cases[] = {
        {"outputs 24 bytes long", {0x00, 0x11, 24, 0x00, 0x64, 0x00, 0x01, 0x00}, good3, 0x001D},
        {"outputs not activated", {0x00, 0x11, 26, 0x00, 0x64, 0x00, 0x00, 0x00}, good3, 0x001D},
        {"outputs in the mailbox", {0x40, 0x10, 26, 0x00, 0x64, 0x00, 0x01, 0x00}, good3, 0x001D},
        {"outputs read by the master",
         {0x00, 0x11, 26, 0x00, 0x20, 0x00, 0x01, 0x00},
         good3,
         0x001D},
        {"inputs written by the master",
         good2,
         {0x00, 0x14, 26, 0x00, 0x64, 0x00, 0x01, 0x00},
         0x001E},
        {"inputs over the outputs", good2, {0x10, 0x11, 26, 0x00, 0x20, 0x00, 0x01, 0x00}, 0x001E},
    };
    for (const Case& c : cases) {
        SegmentDriver driver;
        driver.to_preop();
        driver.fpwr(0x0810, c.sm2);
        driver.fpwr(0x0818, c.sm3);
        driver.request(0x04);
        EXPECT_EQ(driver.al_status(), 0x0012) << c.name;
        EXPECT_EQ(driver.read16(0x0134), c.code) << c.name;
    }
}

TEST(AlStates, ATwoSlotAssignmentWithAnEmptySlotMapsTheSameImage) {
    sim::SegmentConfig config;
    // Subindex 0 announces two assigned slots and the second holds 0x0000, no mapping. Were it
    // counted into the image, the outputs would no longer match their SyncManager and OP would not
    // be reached.
    config.objects = {{{0x1C12, 0}, {0x02}}, {{0x1C12, 2}, {0x00, 0x00}}};
    SegmentDriver driver(config);
    driver.to_op();
    EXPECT_EQ(driver.al_status(), 0x0008);
}

TEST(AlStates, DelayedTransitionCompletesAfterItsTime) {
    sim::SegmentConfig config;
    config.state_delays = {{sim::AlState::op, 400}};
    SegmentDriver driver(config);
    driver.to_op();
    EXPECT_EQ(driver.al_status(), 0x0004);
    driver.wait_ms(399);
    // If this request restarted the delay, OP would come at 799 ms, not at the 400 ms checked
    // below.
    driver.request(0x08);  // asking again does not start the wait anew
    driver.write_outputs(SegmentDriver::query());
    EXPECT_EQ(driver.al_status(), 0x0004);
    driver.wait_ms(1);
    EXPECT_EQ(driver.al_status(), 0x0008);
}

TEST(AlStates, PreopErrorOptionReportsPreopWithTheErrorIndication) {
    sim::SegmentConfig config;
    config.preop_error = true;
    SegmentDriver driver(config);
    driver.to_preop();
    EXPECT_EQ(driver.al_status(), 0x0012);
    ASSERT_TRUE(driver.upload(0x1008, 0)) << "the mailbox works all the same";
}

TEST(AlStates, LeavingOpAfterATimeWithAndWithoutError) {
    for (const bool with_error : {false, true}) {
        sim::SegmentConfig config;
        config.leave_op_after_ms = 50;
        config.leave_op_error = with_error;
        SegmentDriver driver(config);
        driver.to_op();
        ASSERT_EQ(driver.al_status(), 0x0008);
        driver.wait_ms(30);
        // The outputs are written at 30 ms, so by 50 ms the last write is only 20 ms old. The drop
        // is then the configured one, not the watchdog's.
        driver.write_outputs(SegmentDriver::query());
        EXPECT_EQ(driver.al_status(), 0x0008);
        driver.wait_ms(20);
        EXPECT_EQ(driver.al_status(), with_error ? 0x0014 : 0x0004);
    }
}

TEST(Watchdog, OutputsMissingForTheWatchdogTimeDropOpToSafeopWithError) {
    SegmentDriver driver;
    driver.to_op();
    // 300 ms is three times the watchdog time, so OP lasts only if each write starts the time
    // anew. The last write is also the moment from which the waits below count.
    for (int cycle = 0; cycle < 30; ++cycle) {  // 300 ms of 10 ms cycles
        driver.wait_ms(10);
        ASSERT_EQ(driver.al_status(), 0x0008) << "cycle " << cycle;
        driver.write_outputs(SegmentDriver::query());
    }
    driver.wait_ms(100);
    EXPECT_EQ(driver.al_status(), 0x0008) << "exactly the watchdog time is still in time";
    driver.wait_ms(1);
    EXPECT_EQ(driver.al_status(), 0x0014);
    EXPECT_EQ(driver.read16(0x0134), 0x001B);
    // Bit 0 of the watchdog status register is 0 once the process-data watchdog has expired.
    EXPECT_EQ(driver.fprd(0x0440, 1)[0] & 0x01, 0);
}

TEST(Watchdog, IsOffWhenTheSyncManagerDoesNotTriggerItOrItsTimeIsZero) {
    SegmentDriver untriggered;
    untriggered.to_preop();
    // Control 0x24 instead of 0x64: without the bit 0x40, writes to this SyncManager do not
    // trigger the watchdog. The other settings are the usual ones, so SAFE-OP is still granted.
    untriggered.fpwr(0x0810, {0x00, 0x11, 26, 0x00, 0x24, 0x00, 0x01, 0x00});
    untriggered.fpwr(0x0818, {0x00, 0x14, 26, 0x00, 0x20, 0x00, 0x01, 0x00});
    untriggered.request(0x04);
    untriggered.request(0x08);
    untriggered.wait_ms(1000);
    EXPECT_EQ(untriggered.al_status(), 0x0008);

    SegmentDriver zero;
    zero.to_preop();
    // This register holds the process-data watchdog time, and zero switches the watchdog off. The
    // 1000 ms without outputs below would otherwise be far too long.
    zero.fpwr(0x0420, u16_bytes(0));
    zero.configure_process_data();
    zero.request(0x04);
    zero.request(0x08);
    zero.wait_ms(1000);
    EXPECT_EQ(zero.al_status(), 0x0008);
}

}  // namespace
}  // namespace simtest
