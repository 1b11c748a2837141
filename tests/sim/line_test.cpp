// A line of several slaves with more than one gripper: each gripper its own, one frame
// serving them all, and a cable pulled between them.
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/options.h"
#include "segment_driver.h"

namespace simtest {
namespace {

// Stations are 0x1001 plus the position, which leaves 0x1002 for the plain slave at 1.
constexpr std::uint16_t first_station = 0x1001;
constexpr std::uint16_t second_station = 0x1003;

// Four slaves, grippers at 0 and 2 with their own names, serials and positions.
sim::SegmentConfig line_of_four() {
    // The first gripper's settings sit in the line's own config, and each further gripper is a
    // config of its own in other_grippers. The number of slaves is set on the outer one.
    sim::SegmentConfig config;
    config.slaves = 4;
    config.gripper_at = 0;
    config.objects.push_back({{0x8000, 4}, {'S', 'N', '-', 'A'}});
    sim::SegmentConfig second;
    second.gripper_at = 2;
    second.position = 1000;
    second.objects.push_back({{0x8000, 4}, {'S', 'N', '-', 'B'}});
    // The vector takes a copy, so second has to be complete before this line.
    config.other_grippers.push_back(second);
    return config;
}

// Both grippers into OP, each addressed by its own station address.
void both_to_op(SegmentDriver& driver) {
    for (const auto& [position, station] : {std::pair{0, first_station}, {2, second_station}}) {
        // This also makes the station the one the driver addresses, so the steps below go to this
        // gripper. After the loop the driver is left on the second one.
        driver.assign_station(position, station);
        driver.request(0x02);
        driver.configure_process_data();
        driver.request(0x04);
        driver.write_outputs(FrameMaster::query());
        driver.request(0x08);
        ASSERT_EQ(driver.al_status(), 0x0008) << "gripper at " << position;
    }
}

std::vector<std::uint8_t> serial_of(SegmentDriver& driver, std::uint16_t station) {
    // The driver stays on this station after the call, so a caller that goes on with another
    // gripper has to set it again.
    driver.station = station;
    const auto reply = driver.upload(0x8000, 4);
    // Without an answer the result is empty, which fails the caller's comparison instead of
    // reading through an empty optional.
    if (!reply) {
        return {};
    }
    // The data of a short SDO answer starts at byte 12, after 6 bytes of mailbox header, 2 of CoE
    // header and 4 of command, index and subindex. Four bytes hold the whole serial.
    return {reply->bytes.begin() + 12, reply->bytes.begin() + 16};
}

TEST(Line, EachGripperHasItsOwnIdentityAndJawAndOneFrameServesThemAll) {
    SegmentDriver driver(line_of_four());
    EXPECT_EQ(driver.segment.gripper_positions(), (std::vector<std::size_t>{0, 2}));
    both_to_op(driver);
    // Each slave that serves a broadcast read adds one to the working counter, so it gives the
    // length of the line, plain slaves included.
    EXPECT_EQ(driver.one(BRD, 0, 0x0000, {0, 0}).wkc, 4);
    EXPECT_EQ(serial_of(driver, first_station), (std::vector<std::uint8_t>{'S', 'N', '-', 'A'}));
    EXPECT_EQ(serial_of(driver, second_station), (std::vector<std::uint8_t>{'S', 'N', '-', 'B'}));
    // A plain slave between them has no mailbox.
    driver.assign_station(1, 0x1002);
    EXPECT_EQ(driver.al_status(), 0x0001);

    // One frame per kind, as a master of several grippers sends them.
    const auto al = driver.send(
        {{FPRD, first_station, 0x0130, {0, 0}}, {FPRD, second_station, 0x0130, {0, 0}}});
    ASSERT_TRUE(al);
    // Each datagram has its own working counter: 1 means that exactly the addressed gripper served
    // it, even though both travelled in one frame.
    for (const Datagram& reply : *al) {
        EXPECT_EQ(reply.wkc, 1);
        EXPECT_EQ(wire::get_u16(reply.data.data(), 0), 0x0008);
    }
    // Cycles of 10 ms for 2 s, which keep both outputs' watchdogs fed.
    for (int cycle = 0; cycle < 200; ++cycle) {
        // The first gripper gets a move to 3000 and the second just a query, so any motion of the
        // second jaw would mean that commands leak between them.
        const auto outputs =
            driver.send({{FPWR, first_station, 0x1100, FrameMaster::move(0xA1, 3000, 5000, 50)},
                         {FPWR, second_station, 0x1100, FrameMaster::query()}});
        ASSERT_TRUE(outputs);
        ASSERT_EQ((*outputs)[0].wkc, 1);
        ASSERT_EQ((*outputs)[1].wkc, 1);
        driver.wait_ms(10);
    }
    const auto inputs =
        driver.send({{FPRD, first_station, 0x1400, std::vector<std::uint8_t>(26)},
                     {FPRD, second_station, 0x1400, std::vector<std::uint8_t>(26)}});
    ASSERT_TRUE(inputs);
    EXPECT_EQ(driver.segment.jaw(0).target, 3000);
    EXPECT_EQ(driver.segment.jaw(0).position, 3000);
    EXPECT_EQ(driver.segment.jaw(2).position, 1000) << "the other jaw stays where it stood";
    // The position is in the low 12 bits of the word at byte 4, so the upper four bits are masked
    // off before comparing.
    EXPECT_EQ(wire::get_u16((*inputs)[1].data.data(), 4) & 0x0FFF, 1000);
    // Position 1 is on the line but holds no gripper, and asking for its jaw is an error rather
    // than an empty result.
    EXPECT_THROW(driver.segment.jaw(1), std::out_of_range);
}

TEST(Line, ABreakHidesTheSlavesBehindItUntilTheLineIsJoined) {
    SegmentDriver driver(line_of_four());
    both_to_op(driver);
    // The break lies behind position 1, so slaves 0 and 1 stay reachable while 2 and 3, and with
    // them the second gripper, are cut off.
    driver.segment.break_after(1, driver.now_us);
    EXPECT_EQ(driver.one(BRD, 0, 0x0000, {0, 0}).wkc, 2) << "two slaves before the break";
    const auto al = driver.send(
        {{FPRD, first_station, 0x0130, {0, 0}}, {FPRD, second_station, 0x0130, {0, 0}}});
    ASSERT_TRUE(al) << "the frame comes back from the last slave before the break";
    EXPECT_EQ((*al)[0].wkc, 1);
    // The frame returns, but its second datagram found no slave. A master has to tell this 0 from
    // a lost frame.
    EXPECT_EQ((*al)[1].wkc, 0);
    EXPECT_EQ(driver.segment.broken_after(), std::optional<std::size_t>(1));
    // 0x0111 is the upper byte of the DL status. The two bits stand for communication on port 0
    // and a closed loop on port 1.
    EXPECT_EQ(driver.segment.peek(1, 0x0111) & 0x06, 0x06) << "DL status: the loop closes at 1";

    // The gripper behind the break gets no frames: its outputs' watchdog runs out.
    for (int i = 0; i < 20; ++i) {
        driver.wait_ms(10);
        driver.station = first_station;
        driver.write_outputs(FrameMaster::query());
    }
    driver.segment.join(driver.now_us);
    EXPECT_EQ(driver.one(BRD, 0, 0x0000, {0, 0}).wkc, 4);
    driver.station = second_station;
    EXPECT_EQ(driver.al_status(), 0x0014) << "SAFE-OP with the watchdog's error";
    driver.station = first_station;
    EXPECT_EQ(driver.al_status(), 0x0008) << "the gripper before the break ran on";
    // A line of four has positions 0 to 3, so 4 is refused.
    EXPECT_THROW(driver.segment.break_after(4, driver.now_us), std::out_of_range);
}

TEST(Line, ExchangeFramesOfARunningGripperAreNotCountedForTheLoss) {
    sim::SegmentConfig config = line_of_four();
    // Frame 1 counted from the first counting broadcast is that broadcast itself.
    // loss_skips_exchange keeps the running gripper's cyclic frames out of the count.
    config.planned_loss = sim::PlannedLoss{1, false};
    config.loss_origin = sim::LossOrigin{sim::LossOrigin::open, 1};
    config.loss_skips_exchange = true;
    SegmentDriver driver(config);
    driver.assign_station(0, first_station);
    driver.request(0x02);
    driver.configure_process_data();
    driver.request(0x04);
    driver.write_outputs(FrameMaster::query());
    driver.request(0x08);
    // The first gripper's cycle goes on while the second one's discovery begins.
    EXPECT_EQ(driver.al_status(), 0x0008);
    driver.station = first_station;
    // The frame is addressed to the whole line and is not part of the exchange, so it starts the
    // count and is lost at once, although exchange frames came before it.
    EXPECT_EQ(driver.one(BRD, 0, 0x0000, {0, 0}).wkc, 0xFFFF) << "the counting broadcast is lost";
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(driver.al_status(), 0x0008) << "exchange frames pass";
        EXPECT_EQ(driver.write_outputs(FrameMaster::query()), 1);
    }
}

TEST(LineOptions, GripperOptionsAfterAFurtherGripperAtAreThatGrippersAlone) {
    // Options before the first --gripper-at and those between it and the second go to the first
    // gripper or the line. From the second --gripper-at on, an option goes to the gripper named
    // last.
    const sim::ProgramOptions options = sim::parse_options(
        {"--interface",      "veth0", "--slaves",     "4",   "--device-name", "Zentrak1",
         "--obstacle",       "2000",  "--gripper-at", "0",   "--drop",        "0.5",
         "--gripper-at",     "2",     "--position",   "900", "--object",      "8000:04=4142",
         "--leave-op-after", "500",   "--gripper-at", "3"});
    const sim::SegmentConfig& s = options.segment;
    EXPECT_EQ(s.gripper_at, 0);
    EXPECT_EQ(s.obstacle, std::optional<std::uint16_t>(2000));
    // --drop concerns the link and not one gripper; it is accepted here because it stands before
    // the second --gripper-at. The refused cases below have it after.
    EXPECT_EQ(s.drop, 0.5);
    ASSERT_EQ(s.other_grippers.size(), 2u);
    const sim::SegmentConfig& second = s.other_grippers[0];
    EXPECT_EQ(second.gripper_at, 2);
    EXPECT_EQ(second.position, 900);
    EXPECT_FALSE(second.obstacle) << "the first gripper's options stay its own";
    ASSERT_EQ(second.objects.size(), 1u);
    EXPECT_EQ(second.leave_op_after_ms, std::optional<std::uint32_t>(500));
    // The third gripper has no options of its own and takes nothing over from the second, so its
    // leave_op_after_ms is unset.
    EXPECT_EQ(s.other_grippers[1].gripper_at, 3);
    EXPECT_FALSE(s.other_grippers[1].leave_op_after_ms);
    EXPECT_FALSE(s.leave_op_after_ms);

    // The first two lines repeat a position and name one beyond the four slaves. The other two
    // give an option after a second --gripper-at that is not accepted there.
    const struct {
        std::vector<std::string> args;
        const char* option;
    } refused[] = {
        {{"--interface", "v", "--slaves", "4", "--gripper-at", "1", "--gripper-at", "1"},
         "--gripper-at"},
        {{"--interface", "v", "--slaves", "4", "--gripper-at", "1", "--gripper-at", "4"},
         "--gripper-at"},
        {{"--interface", "v", "--slaves", "4", "--gripper-at", "0", "--gripper-at", "2", "--drop",
          "0.1"},
         "--drop"},
        {{"--interface", "v", "--slaves", "4", "--gripper-at", "0", "--gripper-at", "2",
          "--leave-op-error"},
         "--leave-op-error"},
    };
    for (const auto& c : refused) {
        try {
            sim::parse_options(c.args);
            ADD_FAILURE() << "accepted: " << c.args.back();
        } catch (const std::invalid_argument& error) {
            // rfind with start 0 can match at the very beginning alone, so the message has to open
            // with the option's name and not merely contain it.
            EXPECT_EQ(std::string(error.what()).rfind(c.option, 0), 0u) << error.what();
        }
    }
}

}  // namespace
}  // namespace simtest
