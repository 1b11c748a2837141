/*
 * Pins the byte layout of query and move frames and the two predicates that judge codes and
 * replies. Expected frames start out all zero and get just their leading bytes filled in, so
 * comparing whole frames also catches a stray byte further back. The echo cases build their frames
 * with the same functions that the layout tests check, so a layout mistake can fail both. No
 * device is opened.
 */
#include "command_frame.h"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(CommandFrame, QueryFrameHoldsOnlyLengthAndCode) {
    k7::command_frame expected{};
    expected[0] = 0x18;
    expected[2] = 0xA0;
    EXPECT_EQ(k7::query_frame(), expected);
}

// Position and speed go low byte first: 2048 is 0x0800 and gives 0x00, 0x08 in bytes 3 and 4; 500
// is 0x01F4 and gives 0xF4, 0x01 in bytes 5 and 6.
struct MoveCase {
    int position, speed, torque;
    std::array<unsigned char, 8> head;  // bytes 0..7; 8..25 are always zero
};

TEST(CommandFrame, MoveFramesCarryCodeTargetSpeedAndTorque) {
    const MoveCase cases[] = {
        {2048, 500, 30, {0x18, 0, 0xAA, 0x00, 0x08, 0xF4, 0x01, 0x1E}},
        {2048, 500, -1, {0x18, 0, 0xA1, 0x00, 0x08, 0xF4, 0x01, 0x00}},
        {2048, 500, 0, {0x18, 0, 0xAA, 0x00, 0x08, 0xF4, 0x01, 0x00}},
        {4095, 5000, 100, {0x18, 0, 0xAA, 0xFF, 0x0F, 0x88, 0x13, 0x64}},
        {0, 0, -1, {0x18, 0, 0xA1, 0x00, 0x00, 0x00, 0x00, 0x00}},
        // Both bytes of position and speed set and all four different: a swapped or
        // shifted field shows; own torque leaves the torque byte zero, torque 1 is 1.
        {1234, 321, -1, {0x18, 0, 0xA1, 0xD2, 0x04, 0x41, 0x01, 0x00}},
        {1234, 321, 1, {0x18, 0, 0xAA, 0xD2, 0x04, 0x41, 0x01, 0x01}},
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.position << " " << c.speed << " " << c.torque);
        const k7::command_frame frame = k7::move_frame(c.position, c.speed, c.torque);
        k7::command_frame expected{};
        std::copy(c.head.begin(), c.head.end(), expected.begin());
        EXPECT_EQ(frame, expected);
    }
}

// The position differs from every target used below, so a comparison that looked at it would turn
// the expected echoes false.
mxk7_status feedback(int command, int target) {
    mxk7_status status{};
    status.command = command;
    status.target = target;
    status.position = 17;  // the jaw need not have arrived for an echo
    return status;
}

TEST(CommandFrame, EchoNeedsTheSameCodeAndTarget) {
    struct Case {
        k7::command_frame frame;
        mxk7_status reply;
        bool echo;
    };
    // The code follows from the torque: -1 sends 0xA1, 0 and above send 0xAA, so the right target
    // with the other code is no echo. A query counts as having target 0, hence the refusal of 0xA0
    // with target 5.
    const Case cases[] = {
        {k7::move_frame(2048, 500, 30), feedback(0xAA, 2048), true},
        {k7::move_frame(2048, 500, -1), feedback(0xA1, 2048), true},
        {k7::move_frame(2048, 500, 30), feedback(0xA1, 2048), false},
        {k7::move_frame(2048, 500, -1), feedback(0xAA, 2048), false},
        {k7::move_frame(2048, 500, 30), feedback(0xAA, 2047), false},
        {k7::move_frame(4095, 0, 0), feedback(0xAA, 4095), true},
        {k7::query_frame(), feedback(0xA0, 0), true},
        {k7::query_frame(), feedback(0xA0, 5), false},
        {k7::query_frame(), feedback(0xA1, 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << int(c.frame[2]) << " reply "
                                        << c.reply.command << "/" << c.reply.target);
        EXPECT_EQ(k7::is_echo(c.frame, c.reply), c.echo);
    }
}

TEST(CommandFrame, OnlyTheThreeCodesAreCommands) {
    struct CodeCase {
        int code;
        bool command;
    };
    const CodeCase cases[] = {
        {0xA0, true},
        {0xA1, true},
        {0xAA, true},
        // Beside each code: the codes are not a range.
        {0x9F, false},
        {0xA2, false},
        {0xA9, false},
        {0xAB, false},
        {0x00, false},
        {0xFF, false},
        {-1, false},
        // Codes that only match once cut to a byte.
        {0x1A0, false},
        {0x1AA, false},
        {0xA0 - 0x100, false},
    };
    // The code is judged as a full int: 0xA0 - 0x100 is -96, whose low byte is 0xA0, and it must
    // still be refused.
    for (const CodeCase& c : cases) {
        EXPECT_EQ(k7::is_command_code(c.code), c.command) << c.code;
    }
}

}  // namespace
