// Datagram processing as slave controllers do it: addressing, working counters, the
// returned frame.
#include <gtest/gtest.h>

#include "segment_driver.h"

namespace simtest {
namespace {

// Builds a line of count slaves; the gripper is the first unless told otherwise.
sim::SegmentConfig slaves(int count, int gripper_at = 0) {
    sim::SegmentConfig config;
    config.slaves = count;
    config.gripper_at = gripper_at;
    return config;
}

// Every slave adds one to the address and the one that receives zero acts. The master thus sends
// the negated position, and the address comes back raised by the number of slaves.
TEST(Datagrams, AutoIncrementAddressesTheSlaveThatSeesZeroAndEverySlaveCountsUp) {
    SegmentDriver driver(slaves(3));
    for (int position = 0; position < 3; ++position) {
        // Position 2 goes out as 0xFFFE, is 0 when the third slave receives it and returns as 1,
        // which is 3 - position.
        const Datagram reply = driver.one(APWR, static_cast<std::uint16_t>(-position), 0x0010,
                                          u16_bytes(static_cast<std::uint16_t>(0x1001 + position)));
        EXPECT_EQ(reply.wkc, 1) << "position " << position;
        EXPECT_EQ(reply.adp, static_cast<std::uint16_t>(3 - position)) << "position " << position;
    }
    for (int position = 0; position < 3; ++position) {
        // peek returns one byte, the low one of the station address: 0x1001 gives 1, 0x1002 gives
        // 2.
        EXPECT_EQ(driver.segment.peek(static_cast<std::size_t>(position), 0x0010), 1 + position);
        const Datagram read =
            driver.one(APRD, static_cast<std::uint16_t>(-position), 0x0010, {0, 0});
        EXPECT_EQ(read.wkc, 1);
        EXPECT_EQ(wire::get_u16(read.data.data(), 0), 0x1001 + position);
    }
    // Beyond the last slave nobody answers.
    EXPECT_EQ(driver.one(APRD, static_cast<std::uint16_t>(-3), 0x0000, {0, 0}).wkc, 0);
}

TEST(Datagrams, ConfiguredAddressReachesOnlyThatSlaveAndKeepsTheAddress) {
    // The gripper is second here, so the station 0x1002 read below is its own.
    SegmentDriver driver(slaves(2, 1));
    driver.one(APWR, 0, 0x0010, u16_bytes(0x1001));
    driver.one(APWR, 0xFFFF, 0x0010, u16_bytes(0x1002));
    const Datagram reply = driver.one(FPRD, 0x1002, 0x0130, {0, 0});
    EXPECT_EQ(reply.wkc, 1);
    // No slave counts a configured address up, unlike the auto-increment one.
    EXPECT_EQ(reply.adp, 0x1002);
    EXPECT_EQ(wire::get_u16(reply.data.data(), 0), 0x0001);
    EXPECT_EQ(driver.one(FPRD, 0x1003, 0x0130, {0, 0}).wkc, 0);
}

TEST(Datagrams, BroadcastReadOrsTheSlavesDataAndCountsEverySlave) {
    SegmentDriver driver(slaves(3));
    driver.one(APWR, 0, 0x0010, u16_bytes(0x0101));
    driver.one(APWR, 0xFFFF, 0x0010, u16_bytes(0x0210));
    driver.one(APWR, 0xFFFE, 0x0010, u16_bytes(0x1000));
    const Datagram reply = driver.one(BRD, 0, 0x0010, {0x00, 0x00});
    EXPECT_EQ(reply.wkc, 3);
    EXPECT_EQ(reply.adp, 3);
    // The three addresses share no bit: 0x0101 | 0x0210 | 0x1000 = 0x1311.
    EXPECT_EQ(wire::get_u16(reply.data.data(), 0), 0x1311);
    // The frame's own bits survive too: the slaves OR into what arrives.
    EXPECT_EQ(driver.one(BRD, 0, 0x0010, {0x00, 0x80}).data[1], 0x93);
}

TEST(Datagrams, WorkingCounterPerKind) {
    struct Case {
        const char* name;
        std::uint8_t command;
        std::uint16_t adp;
        int slaves;
        std::uint16_t wkc;
    };
    // A read or a write alone adds 1 per slave; a combined one adds 3, 1 for the read and 2 for
    // the write. BRW over two slaves therefore gives 6.
    const Case cases[] = {
        {"BWR counts every slave", BWR, 0, 3, 3},
        {"BRW reads and writes on every slave", BRW, 0, 2, 6},
        {"APRW on the addressed slave", APRW, 0xFFFF, 2, 3},
        {"FPRW on the addressed slave", FPRW, 0x1001, 2, 3},
        {"FPRD to an unknown station", FPRD, 0x2000, 2, 0},
        {"NOP touches nothing", NOP, 0, 2, 0},
        {"logical read without FMMUs", LRD, 0, 2, 0},
    };
    for (const Case& c : cases) {
        SegmentDriver driver(slaves(c.slaves));
        // Only the first slave gets a station address, so FPRW to 0x1001 counts one slave of the
        // two.
        driver.one(APWR, 0, 0x0010, u16_bytes(0x1001));
        EXPECT_EQ(driver.one(c.command, c.adp, 0x0900, {1, 2, 3, 4}).wkc, c.wkc) << c.name;
    }
}

TEST(Datagrams, ReadWriteReturnsTheOldBytesAndStoresTheNewOnes) {
    SegmentDriver driver;
    driver.assign_station();
    driver.fpwr(0x0900, {1, 2});
    const Datagram reply = driver.one(FPRW, 0x1001, 0x0900, {7, 8});
    // The reply carries what was there before the write; the new bytes show only in the next read.
    EXPECT_EQ(reply.data, (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(driver.fprd(0x0900, 2), (std::vector<std::uint8_t>{7, 8}));
}

TEST(Datagrams, EveryDatagramOfAFrameIsProcessedInOrder) {
    SegmentDriver driver;
    // The order matters: until the first datagram is carried out no slave answers to 0x1001, and
    // the second would come back with a counter of 0.
    const auto reply = driver.send({
        Datagram{APWR, 0, 0x0010, u16_bytes(0x1001)},
        Datagram{FPRD, 0x1001, 0x0010, {0, 0}},
        Datagram{BRD, 0, 0x0000, {0, 0}},
    });
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->size(), 3u);
    EXPECT_EQ((*reply)[0].wkc, 1);
    EXPECT_EQ((*reply)[1].wkc, 1) << "the second datagram sees the address the first gave";
    EXPECT_EQ(wire::get_u16((*reply)[1].data.data(), 0), 0x1001);
    EXPECT_EQ((*reply)[2].wkc, 1);
}

TEST(Datagrams, TheReturnedFrameKeepsItsShapeAndMarksTheSourceAddress) {
    SegmentDriver driver;
    const std::vector<std::uint8_t> sent = build_frame({Datagram{BRD, 0, 0x0000, {0, 0}}});
    ASSERT_TRUE(driver.send({Datagram{BRD, 0, 0x0000, {0, 0}}}));
    const std::vector<std::uint8_t>& back = driver.last_reply;
    ASSERT_EQ(back.size(), sent.size());
    // Byte 6 opens the source address and is the only byte of the Ethernet header that changes.
    // The destination (0 to 5) and the rest of the source (6 + 1 to 11) return as sent, which lets
    // a reply be told from a sent frame.
    EXPECT_EQ(back[6], 0x03);
    EXPECT_TRUE(std::equal(back.begin() + 7, back.begin() + 12, sent.begin() + 7));
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + 6, sent.begin()));
    EXPECT_EQ(back[12], 0x88);
    EXPECT_EQ(back[13], 0xA4);
}

TEST(Datagrams, FramesThatAreNotWellFormedEtherCatGetNoAnswerOrNoProcessing) {
    SegmentDriver driver;
    std::vector<std::uint8_t> reply(128);
    std::vector<std::uint8_t> ip = build_frame({Datagram{BWR, 0, 0x0010, u16_bytes(0x1234)}});
    // Bytes 12 and 13 hold the EtherType; 0x0800 is IPv4, not EtherCAT's 0x88A4.
    ip[12] = 0x08;
    ip[13] = 0x00;
    EXPECT_EQ(driver.segment.process(ip.data(), ip.size(), reply.data(), reply.size(), 1), 0u);
    // 15 bytes are one short of the Ethernet header (14) and the EtherCAT header (2).
    EXPECT_EQ(driver.segment.process(ip.data(), 15, reply.data(), reply.size(), 1), 0u);
    EXPECT_EQ(driver.segment.process(nullptr, 0, reply.data(), reply.size(), 1), 0u);

    // A datagram whose length runs past the frame is left alone.
    std::vector<std::uint8_t> cut = build_frame({Datagram{BWR, 0, 0x0010, u16_bytes(0x1234)}});
    // The first datagram starts at byte 16 and its length word lies 6 bytes in, at 22. The 200
    // bytes it now claims are not in the frame.
    wire::put_u16(cut.data(), 22, 200);
    // The frame still comes back at full length; that it was not carried out shows in the station
    // address, which stays 0.
    ASSERT_EQ(driver.segment.process(cut.data(), cut.size(), reply.data(), reply.size(), 1),
              cut.size());
    EXPECT_EQ(driver.segment.peek(0, 0x0010), 0);

    // A datagram reaching past the 64 KiB address space is not processed.
    EXPECT_EQ(driver.one(BRD, 0, 0xFFFF, {0, 0}).wkc, 0);

    // No room for the reply: nothing comes back.
    const std::vector<std::uint8_t> fine = build_frame({Datagram{BRD, 0, 0, {0, 0}}});
    // 20 bytes cannot hold the reply, which is as long as the frame sent. The result is 0, not a
    // shortened frame.
    EXPECT_EQ(driver.segment.process(fine.data(), fine.size(), reply.data(), 20, 1), 0u);
}

TEST(Registers, ReadOnlyRegistersIgnoreWritesButTheAccessCounts) {
    SegmentDriver driver;
    driver.assign_station();
    const std::uint8_t type = driver.segment.peek(0, 0x0000);
    EXPECT_NE(type, 0);
    // The counter says only that the slave was addressed and took the access, so a master cannot
    // learn from it whether the value was stored.
    EXPECT_EQ(driver.fpwr(0x0000, {0x55}), 1);
    EXPECT_EQ(driver.segment.peek(0, 0x0000), type);
    EXPECT_EQ(driver.fpwr(0x0130, u16_bytes(0x0008)), 1);
    EXPECT_EQ(driver.al_status(), 0x0001);
    driver.request(0x08);  // refused: error indication and a code
    EXPECT_EQ(driver.fpwr(0x0134, u16_bytes(0)), 1);
    EXPECT_EQ(driver.read16(0x0134), 0x0011) << "only an acknowledge clears the code";
}

TEST(Registers, SyncManagerSettingsAreLockedWhileItIsActivated) {
    sim::SegmentConfig config;
    config.mailbox_sm = sim::MailboxPreset::empty;
    SegmentDriver driver(config);
    driver.assign_station();
    // The settings and the activation arrive in one write and all take effect, so the lock applies
    // only to later writes. The two 0xFF bytes aim at the status and the slave's own control byte.
    driver.fpwr(0x0810, {0x00, 0x11, 26, 0x00, 0x64, 0xFF, 0x01, 0xFF});
    EXPECT_EQ(driver.read16(0x0810), 0x1100);
    EXPECT_EQ(driver.read16(0x0812), 26);
    EXPECT_EQ(driver.fprd(0x0815, 1)[0] & 0x08, 0) << "the status byte belongs to the slave";
    driver.fpwr(0x0810, {0x00, 0x12});
    EXPECT_EQ(driver.read16(0x0810), 0x1100);
    // Clearing the activation byte at 0x0816 lifts the lock, so the same start address that was
    // ignored above is now stored.
    driver.fpwr(0x0816, {0x00});
    driver.fpwr(0x0810, {0x00, 0x12});
    EXPECT_EQ(driver.read16(0x0810), 0x1200);
}

}  // namespace
}  // namespace simtest

namespace simtest {
namespace {

// Seeded garbage: random datagrams at random registers, SyncManagers moved to the edges
// of memory, lengths that lie. The segment must answer every frame it takes with a frame
// of the same length and never touch memory outside its buffers (run under ASan).
TEST(Datagrams, RandomFramesAreHandledSafely) {
    sim::SegmentConfig config;
    config.slaves = 2;
    SegmentDriver driver(config);
    driver.to_preop();
    // A fixed seed gives the same frames on every run, so a failing frame number can be
    // reproduced.
    std::uint64_t state = 12345;
    const auto next = [&state] {
        // A linear congruential generator modulo 2^64. Its low bits repeat after short periods, so
        // the upper 31 are used; the small remainders taken below would otherwise follow a
        // pattern.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state >> 33);
    };
    // Three addresses in four come from this list, which gathers SyncManager settings and
    // activation bytes, the mailbox and process-data starts and the last bytes of the address
    // space. Purely random addresses would seldom hit them.
    const std::uint16_t hot[] = {0x0000, 0x0010, 0x0120, 0x0800, 0x0806, 0x0808, 0x0810,
                                 0x0816, 0x1000, 0x1080, 0x1100, 0x1400, 0xFFC0, 0xFFFE};
    std::vector<std::uint8_t> reply(2048);
    for (int i = 0; i < 20000; ++i) {
        std::vector<Datagram> datagrams;
        const int count = 1 + static_cast<int>(next() % 3);
        for (int d = 0; d < count; ++d) {
            Datagram datagram;
            // The range 0 to 15 goes past the defined commands, so an unknown one occurs too.
            datagram.command = static_cast<std::uint8_t>(next() % 16);
            datagram.adp = (next() % 2) != 0 ? 0x1001 : static_cast<std::uint16_t>(next());
            datagram.ado = (next() % 4) != 0 ? hot[next() % std::size(hot)]
                                             : static_cast<std::uint16_t>(next());
            // Lengths run from 0 to 139, so empty datagrams occur, and three of the longest still
            // fit the 2048-byte reply.
            datagram.data.resize(next() % 140);
            for (std::uint8_t& byte : datagram.data) {
                byte = static_cast<std::uint8_t>(next());
            }
            datagrams.push_back(datagram);
        }
        std::vector<std::uint8_t> frame = build_frame(datagrams);
        if (next() % 8 == 0) {
            // A length word that claims more than the frame holds.
            wire::put_u16(frame.data(), 22, static_cast<std::uint16_t>(next()));
        }
        if (next() % 16 == 0) {
            // Cuts the frame to between 16 bytes and its full length. The headers remain, so the
            // cut falls into the datagrams.
            frame.resize(16 + next() % (frame.size() - 15));
        }
        const std::size_t length = driver.segment.process(frame.data(), frame.size(), reply.data(),
                                                          reply.size(), driver.now_us);
        ASSERT_TRUE(length == 0 || length == frame.size()) << "frame " << i;
        // Time moves on by less than 5 ms per frame and never backwards, so whatever depends on
        // time in the segment runs during the test too.
        driver.now_us += next() % 5000;
    }
}

}  // namespace
}  // namespace simtest
