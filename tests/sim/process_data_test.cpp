// Process images and the jaw: the feedback layout, motion at the commanded speed,
// gripping an object, and the motion faults.
#include <gtest/gtest.h>

#include "segment_driver.h"

namespace simtest {
namespace {

// Checks the 26-byte process images of a simulated gripper, and the jaw motion they command, on a
// virtual clock. Feedback copies an input image and unpacks its fields, among them 12-bit values
// that share the nibbles of a byte. cycle() writes the outputs, reads the inputs and then advances
// the clock by 10 ms, so its feedback shows the jaw before that wait. Moves are carried out after
// to_op(), and the derived fixtures hand their own configuration to the driver before a test body
// runs.
struct Feedback {
    explicit Feedback(const std::vector<std::uint8_t>& image) : bytes(image) {}
    std::vector<std::uint8_t> bytes;
    int length() const { return wire::get_u16(bytes.data(), 0); }
    int code() const { return bytes[2]; }
    int fault() const { return bytes[3]; }
    int position() const { return bytes[4] | ((bytes[5] & 0x0F) << 8); }
    // Byte 5 is shared: its low nibble tops the position, its high nibble is the bottom of the
    // speed. With byte 5 = 0xF4 and byte 6 = 0xFF the speed is 0xFFF, which signed12 turns into
    // -1.
    int speed() const { return signed12((bytes[5] >> 4) | (bytes[6] << 4)); }
    int current() const { return signed12(bytes[7] | ((bytes[8] & 0x0F) << 8)); }
    int target() const { return (bytes[8] >> 4) | (bytes[9] << 4); }
    int load() const { return static_cast<std::int16_t>(wire::get_u16(bytes.data(), 10)); }
    int moving() const { return bytes[14]; }
    // Bit 11 is the sign: 0x7FF stays 2047, while 0x800 becomes 2048 - 4096 = -2048.
    static int signed12(int value) { return (value & 0x800) != 0 ? value - 4096 : value; }
};

class ProcessData : public ::testing::Test {
  protected:
    explicit ProcessData(sim::SegmentConfig config = {}) : driver(config) {}
    // One cycle of the backend: AL status, outputs, inputs; then 10 ms pass.
    Feedback cycle(const std::vector<std::uint8_t>& outputs) {
        // Fatal assertions need a void function, so these checks record a failure and the cycle
        // still returns its feedback.
        EXPECT_EQ(driver.al_status(), 0x0008);
        EXPECT_EQ(driver.write_outputs(outputs), 1);
        Feedback feedback(driver.read_inputs());
        driver.wait_ms(10);
        return feedback;
    }
    SegmentDriver driver;
};

TEST_F(ProcessData, FeedbackLayoutAtRest) {
    driver.to_op();
    const Feedback feedback(driver.read_inputs());
    // The length counts what follows its own two bytes: 26 - 2 = 24.
    EXPECT_EQ(feedback.length(), 24);
    EXPECT_EQ(feedback.code(), 0xA0);
    EXPECT_EQ(feedback.fault(), 0);
    EXPECT_EQ(feedback.position(), 0);
    EXPECT_EQ(feedback.speed(), 0);
    EXPECT_EQ(feedback.target(), 0);
    EXPECT_EQ(feedback.moving(), 0);
    EXPECT_EQ(feedback.bytes[12], 240) << "24.0 V";
    EXPECT_GT(feedback.bytes[13], 0) << "a temperature";
    for (std::size_t i = 15; i < 26; ++i) {
        EXPECT_EQ(feedback.bytes[i], 0) << "byte " << i;
    }
}

TEST_F(ProcessData, MovesAtTheCommandedSpeedAndEchoesCodeAndTarget) {
    driver.to_op();
    // Speed 1000 = the full stroke 0..4095 in one second: 2048 in about 500 ms.
    const auto command = SegmentDriver::move(0xA1, 2048, 1000, 0);
    Feedback first = cycle(command);
    EXPECT_EQ(first.code(), 0xA1);
    EXPECT_EQ(first.target(), 2048);
    EXPECT_EQ(first.moving(), 1);
    for (int i = 0; i < 24; ++i) {
        cycle(command);
    }
    const Feedback halfway = cycle(command);  // 250 ms after the command
    // A quarter of a second at 4095 per second is about 1024; the tolerance of 12 is worth roughly
    // 3 ms of travel.
    EXPECT_NEAR(halfway.position(), 1024, 12);
    EXPECT_GT(halfway.speed(), 0);
    EXPECT_GT(halfway.current(), 0);
    // With the halfway cycle these bring the clock to 560 ms, past the 500 ms the move takes.
    for (int i = 0; i < 30; ++i) {
        cycle(command);
    }
    const Feedback arrived = cycle(command);
    EXPECT_EQ(arrived.position(), 2048);
    EXPECT_EQ(arrived.moving(), 0);
    EXPECT_EQ(arrived.speed(), 0);

    // Opening again reports a negative speed.
    const auto open = SegmentDriver::move(0xAA, 0, 5000, 40);
    // This cycle reads at the instant of the command, so the speed is judged one cycle later,
    // while the jaw is still on its way from 2048.
    cycle(open);
    const Feedback opening = cycle(open);
    EXPECT_EQ(opening.code(), 0xAA);
    EXPECT_EQ(opening.target(), 0);
    EXPECT_LT(opening.speed(), 0);
    EXPECT_EQ(driver.segment.jaw().last_command, 0xAA);
}

TEST_F(ProcessData, ExtremeValuesSplitIntoTheirNibbles) {
    driver.to_op();
    const auto command = SegmentDriver::move(0xA1, 4095, 5000, 0);
    // 300 ms leaves room for the full stroke, which takes about 200 ms at five times the speed of
    // 1000.
    for (int i = 0; i < 30; ++i) {
        cycle(command);
    }
    const Feedback closed = cycle(command);
    EXPECT_EQ(closed.position(), 4095);
    EXPECT_EQ(closed.target(), 4095);
    // 4095 is 0xFFF: the position fills byte 4 and the low nibble of byte 5, the target the high
    // nibble of byte 8 and byte 9. The mask and the shift leave out the neighbouring speed and
    // current nibbles.
    EXPECT_EQ(closed.bytes[4], 0xFF);
    EXPECT_EQ(closed.bytes[5] & 0x0F, 0x0F);
    EXPECT_EQ(closed.bytes[8] >> 4, 0x0F);
    EXPECT_EQ(closed.bytes[9], 0xFF);
}

TEST_F(ProcessData, OutputsAreNotExecutedOutsideOp) {
    driver.to_preop();
    driver.configure_process_data();
    driver.request(0x04);
    driver.write_outputs(SegmentDriver::move(0xA1, 3000, 5000, 0));
    // At speed 5000 the jaw would cover 3000 in about 150 ms, so position 0 after 500 ms means the
    // move was not run.
    driver.wait_ms(500);
    const Feedback feedback(driver.read_inputs());
    EXPECT_EQ(feedback.position(), 0);
    EXPECT_EQ(feedback.code(), 0xA0);
    EXPECT_EQ(feedback.length(), 24) << "inputs are valid in SAFE-OP";
}

TEST_F(ProcessData, InvalidOutputImagesAreIgnored) {
    driver.to_op();
    auto wrong_code = SegmentDriver::move(0xA2, 1000, 1000, 0);
    auto wrong_length = SegmentDriver::move(0xA1, 1000, 1000, 0);
    // Length 16 instead of 24, in an image that still has 26 bytes and a valid code, so the length
    // field alone is wrong.
    wrong_length[0] = 0x10;
    // cycle() still expects working counter 1 for both images: the write is accepted and its
    // content ignored.
    cycle(wrong_code);
    const Feedback feedback = cycle(wrong_length);
    EXPECT_EQ(feedback.code(), 0xA0);
    EXPECT_EQ(feedback.target(), 0);
    EXPECT_EQ(feedback.moving(), 0);
}

TEST_F(ProcessData, PartialOutputWritesAreNotTaken) {
    driver.to_op();
    std::vector<std::uint8_t> head = SegmentDriver::move(0xA1, 1000, 1000, 0);
    head.resize(25);  // the buffer is complete only with its last byte
    driver.write_outputs(head);
    EXPECT_EQ(Feedback(driver.read_inputs()).code(), 0xA0);
}

TEST_F(ProcessData, ReadingTheOutputsOrWritingTheInputsIsRefused) {
    driver.to_op();
    int wkc = 0;
    driver.fprd(0x1100, 26, &wkc);
    EXPECT_EQ(wkc, 0);
    // Had this write landed, the length below would read 0xEEEE instead of 24.
    EXPECT_EQ(driver.fpwr(0x1400, std::vector<std::uint8_t>(26, 0xEE)), 0);
    EXPECT_EQ(Feedback(driver.read_inputs()).length(), 24);
}

class Gripping : public ProcessData {
  protected:
    // The base is built before the derived part, so config() is static and needs no object.
    Gripping() : ProcessData(config()) {}
    static sim::SegmentConfig config() {
        sim::SegmentConfig c;
        // Positions grow as the jaw closes, so it starts 500 short of the object.
        c.position = 1000;
        c.obstacle = 1500;
        return c;
    }
};

// A closing move past the object comes to rest on it, torque-limited or not: speed 0, not
// moving, no fault, the commanded target still echoed, and the load of pressing with the
// torque limit (the gripper's own 50 % for a plain move) from the first cycle on.
TEST_F(Gripping, ACloseStopsAtTheObjectAndPressesWithItsTorque) {
    struct Case {
        std::uint8_t code;
        std::uint8_t torque;
        int held_load;
    };
    for (const Case& c : {Case{0xAA, 60, 600}, Case{0xA1, 0, 500}}) {
        SCOPED_TRACE(c.code);
        // A new driver lets each case start at 1000 again; a shared one would still rest on the
        // object in the second case.
        SegmentDriver fresh(config());
        fresh.to_op();
        const auto grip = SegmentDriver::move(c.code, 3000, 2000, c.torque);
        std::vector<Feedback> held;
        for (int i = 0; i < 30; ++i) {
            EXPECT_EQ(fresh.write_outputs(grip), 1);
            const Feedback feedback(fresh.read_inputs());
            fresh.wait_ms(10);
            // At speed 2000 the 500 to the object take about 61 ms, so the reads from 70 to 290
            // ms, 23 in all, can find the jaw on it.
            if (feedback.position() == 1500) {
                held.push_back(feedback);
            }
        }
        ASSERT_GE(held.size(), 10u);
        for (std::size_t i = 0; i < held.size(); ++i) {
            EXPECT_EQ(held[i].moving(), 0) << i;
            EXPECT_EQ(held[i].speed(), 0) << i;
            EXPECT_EQ(held[i].fault(), 0) << i;
            EXPECT_EQ(held[i].target(), 3000) << i;
            EXPECT_EQ(held[i].code(), c.code) << i;
            // The load is in tenths of a percent: torque 60 gives 600, the default 50 % gives 500.
            EXPECT_EQ(held[i].load(), c.held_load) << i;
            EXPECT_GT(held[i].current(), 500) << i;
        }
    }
}

TEST_F(Gripping, OpeningLeavesTheObjectAndAMoveShortOfItArrives) {
    driver.to_op();
    const auto grip = SegmentDriver::move(0xA1, 3000, 2000, 0);
    for (int i = 0; i < 30; ++i) {
        cycle(grip);
    }
    EXPECT_EQ(cycle(grip).position(), 1500);

    const auto open = SegmentDriver::move(0xAA, 0, 2000, 60);
    for (int i = 0; i < 60; ++i) {
        cycle(open);
    }
    const Feedback opened = cycle(open);
    EXPECT_EQ(opened.position(), 0);
    EXPECT_EQ(opened.load(), 0);

    const auto onto = SegmentDriver::move(0xA1, 1500, 2000, 0);
    for (int i = 0; i < 30; ++i) {
        cycle(onto);
    }
    const Feedback arrived = cycle(onto);
    EXPECT_EQ(arrived.position(), 1500);
    EXPECT_EQ(arrived.load(), 0) << "a move that ends at the object does not squeeze it";
}

// A held object that falls out, after the set time or at once when taken away: the jaw
// moves on to its target and the load goes.
TEST_F(Gripping, AnObjectLostWhileHeldLetsTheJawCloseOn) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> lost_after_ms;
    };
    for (const Case& c : {Case{"timed", 100}, Case{"taken", std::nullopt}}) {
        SCOPED_TRACE(c.name);
        sim::SegmentConfig lossy = config();
        lossy.obstacle_lost_after_ms = c.lost_after_ms;
        SegmentDriver fresh(lossy);
        fresh.to_op();
        const auto grip = SegmentDriver::move(0xA1, 3000, 2000, 0);
        const auto step = [&] {
            EXPECT_EQ(fresh.write_outputs(grip), 1);
            const Feedback feedback(fresh.read_inputs());
            fresh.wait_ms(10);
            return feedback;
        };
        int cycles_held = 0;
        // Five held reads span 40 ms, so an object set to go after 100 ms is still there when the
        // loop ends. The limit of 100 steps makes a jaw that does not grip fail at the assertion
        // below instead of looping forever.
        for (int i = 0; i < 100 && cycles_held < 5; ++i) {
            const Feedback feedback = step();
            cycles_held += feedback.position() == 1500 && feedback.load() == 500 ? 1 : 0;
        }
        ASSERT_EQ(cycles_held, 5);
        if (c.lost_after_ms) {
            for (std::uint32_t waited = 0; waited < *c.lost_after_ms; waited += 10) {
                step();
            }
        } else {
            fresh.segment.remove_part(fresh.now_us);
        }
        // In the taken case this step reads at the very instant of the removal, before the jaw can
        // have moved; its wait gives the next read 10 ms of travel, about 82 at speed 2000.
        step();
        const Feedback after = step();
        EXPECT_GT(after.position(), 1500);
        EXPECT_EQ(after.moving(), 1);
        EXPECT_LT(after.load(), 100);
        for (int i = 0; i < 100; ++i) {
            step();
        }
        EXPECT_EQ(step().position(), 3000);
    }
}

class MotionFaults : public ProcessData {
  protected:
    MotionFaults() : ProcessData(config()) {}
    static sim::SegmentConfig config() {
        sim::SegmentConfig c;
        c.fault_during_motion = 0x21;
        c.frozen_echo = true;
        return c;
    }
};

TEST_F(MotionFaults, FaultWhileMovingAndAFrozenEcho) {
    driver.to_op();
    // The query makes 0xA0 with target 0 the first command in OP, which the frozen echo then keeps
    // showing.
    cycle(SegmentDriver::query());
    const auto command = SegmentDriver::move(0xA1, 500, 1000, 0);
    cycle(command);
    const Feedback moving = cycle(command);
    EXPECT_EQ(moving.moving(), 1);
    EXPECT_EQ(moving.fault(), 0x21);
    EXPECT_EQ(moving.code(), 0xA0) << "the echo stays with the first command";
    EXPECT_EQ(moving.target(), 0);
    // Travelling 500 at speed 1000 takes about 122 ms. The move gets 22 cycles, 220 ms, before the
    // last read, and the fault goes with the motion, without a reset command.
    for (int i = 0; i < 20; ++i) {
        cycle(command);
    }
    const Feedback still = cycle(command);
    EXPECT_EQ(still.moving(), 0);
    EXPECT_EQ(still.fault(), 0);
    EXPECT_EQ(still.position(), 500);
}

}  // namespace
}  // namespace simtest
