// One exchange cycle against scripted registers: which datagrams go out, and how each
// answer maps onto the result.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ethercat_exchange.h"

namespace {

// One recorded register access, kept in call order so that a test can check both the sequence and
// how far the cycle got.
struct datagram {
    bool write;
    std::uint16_t address;
    std::uint16_t length;
    int timeout_us;
    std::vector<unsigned char> data;  // what was written
};

// A gripper seen through its registers: each datagram gets the working counter given for
// it (a read's data only when that is 1), and every datagram is recorded.
class ScriptedRegisters final : public k7::station_registers {
  public:
    // The defaults describe a healthy gripper: each access is answered by one station, and the AL
    // status is plain OP. A test then changes only what it is about.
    int al_status_wkc = 1;
    std::uint16_t al_status = 0x0008;
    int output_wkc = 1;
    int input_wkc = 1;
    // Byte 0 is the low byte of the length and byte 2 the code; the remaining bytes are zero, so
    // the image decodes as valid.
    unsigned char input[26] = {24, 0, 0xA1};
    std::vector<datagram> log;

    int read(std::uint16_t address, std::uint16_t length, void* data, int timeout_us) override {
        // Logged before the answer is chosen, so an unanswered read still counts as a datagram.
        log.push_back({false, address, length, timeout_us, {}});
        auto* bytes = static_cast<unsigned char*>(data);
        if (address == 0x0130) {
            if (al_status_wkc == 1) {
                // The register goes out low byte first: 0x0108 becomes 0x08, then 0x01.
                bytes[0] = static_cast<unsigned char>(al_status);
                bytes[1] = static_cast<unsigned char>(al_status >> 8);
            }
            return al_status_wkc;
        }
        // Any address other than 0x0130 is answered from the input image, so length must not
        // exceed its 26 bytes. With another working counter the caller's buffer stays as it was.
        if (input_wkc == 1) {
            std::memcpy(bytes, input, length);
        }
        return input_wkc;
    }
    int write(std::uint16_t address, std::uint16_t length, const void* data,
              int timeout_us) override {
        const auto* bytes = static_cast<const unsigned char*>(data);
        // The bytes are copied, since the caller's buffer need not outlive the call. The address
        // does not affect the answer; only the log shows where the write went.
        log.push_back({true, address, length, timeout_us, {bytes, bytes + length}});
        return output_wkc;
    }
};

// Several differing nonzero bytes make a shifted or altered frame show up when the log is compared
// with it; the bytes not set here are zero.
k7::command_frame move_frame() {
    k7::command_frame frame{};
    frame[0] = 0x18;
    frame[2] = 0xAA;
    frame[3] = 0x00;
    frame[4] = 0x08;
    frame[5] = 0xF4;
    frame[6] = 0x01;
    frame[7] = 30;
    return frame;
}

// No expected value in these tests is -7, so a field that still holds it was not written.
constexpr mxk7_status untouched{-7, -7, -7, -7, -7, -7, -7, -7, -7, -7};

TEST(ExchangeCycle, HealthyCycleReadsStatusWritesFrameReadsFeedback) {
    ScriptedRegisters gripper;
    gripper.input[2] = 0xAA;
    gripper.input[4] = 0x10;  // position 16
    gripper.input[8] = 0x00;
    // The target's upper eight bits are in byte 9 and its lowest four in the high nibble of byte
    // 8: 0x80 shifted left by 4, plus 0, is 2048.
    gripper.input[9] = 0x80;  // target 2048
    gripper.input[12] = 120;
    mxk7_status status = untouched;

    EXPECT_EQ(k7::exchange_cycle(gripper, move_frame(), status), k7::exchange_ok);

    // Fatal on a mismatch, because the checks below index the log.
    ASSERT_EQ(gripper.log.size(), 3u);
    EXPECT_FALSE(gripper.log[0].write);
    EXPECT_EQ(gripper.log[0].address, 0x0130);
    EXPECT_EQ(gripper.log[0].length, 2);
    EXPECT_TRUE(gripper.log[1].write);
    EXPECT_EQ(gripper.log[1].address, 0x1100);
    EXPECT_EQ(gripper.log[1].length, 26);
    const k7::command_frame frame = move_frame();
    EXPECT_EQ(gripper.log[1].data, std::vector<unsigned char>(frame.begin(), frame.end()));
    EXPECT_FALSE(gripper.log[2].write);
    EXPECT_EQ(gripper.log[2].address, 0x1400);
    EXPECT_EQ(gripper.log[2].length, 26);
    for (const auto& d : gripper.log) {
        EXPECT_EQ(d.timeout_us, 2000);
    }
    EXPECT_EQ(status.command, 0xAA);
    EXPECT_EQ(status.position, 16);
    EXPECT_EQ(status.target, 2048);
    EXPECT_EQ(status.voltage, 120);
    EXPECT_EQ(status.fault, 0);
    EXPECT_EQ(status.moving, 0);
}

// One row scripts the answers of a whole cycle and states its result.
struct rule {
    const char* name;
    int al_status_wkc;
    std::uint16_t al_status;
    int output_wkc;
    int input_wkc;
    unsigned char feedback_length;
    unsigned char feedback_code;
    int expected;
    std::size_t datagrams;  // how far the cycle got
};

// The datagram count shows where the cycle stopped: 1 after the AL status, 2 after the outputs, 3
// once the inputs were read. A working counter other than 1 is invalid, while an answered AL
// status other than exactly 0x0008 is offline, so 0x0108 fails although its low byte matches. The
// last row is the counterpart that must pass, with the shortest accepted length.
TEST(ExchangeCycle, EveryFaultBecomesInvalidOrOfflineAndStopsTheCycle) {
    const rule rules[] = {
        {"status read unanswered", -1, 0x0008, 1, 1, 24, 0xA1, k7::exchange_invalid, 1},
        {"status read by no slave", 0, 0x0008, 1, 1, 24, 0xA1, k7::exchange_invalid, 1},
        {"status read by two slaves", 2, 0x0008, 1, 1, 24, 0xA1, k7::exchange_invalid, 1},
        {"OP with error indication", 1, 0x0018, 1, 1, 24, 0xA1, k7::exchange_offline, 1},
        {"SAFE-OP", 1, 0x0004, 1, 1, 24, 0xA1, k7::exchange_offline, 1},
        {"SAFE-OP with error", 1, 0x0014, 1, 1, 24, 0xA1, k7::exchange_offline, 1},
        {"OP with another bit", 1, 0x0108, 1, 1, 24, 0xA1, k7::exchange_offline, 1},
        {"outputs unanswered", 1, 0x0008, -1, 1, 24, 0xA1, k7::exchange_invalid, 2},
        {"outputs written by no slave", 1, 0x0008, 0, 1, 24, 0xA1, k7::exchange_invalid, 2},
        {"inputs unanswered", 1, 0x0008, 1, -1, 24, 0xA1, k7::exchange_invalid, 3},
        {"inputs read by two slaves", 1, 0x0008, 1, 2, 24, 0xA1, k7::exchange_invalid, 3},
        {"feedback length 12", 1, 0x0008, 1, 1, 12, 0xA1, k7::exchange_invalid, 3},
        {"feedback length 25", 1, 0x0008, 1, 1, 25, 0xA1, k7::exchange_invalid, 3},
        {"feedback code 0xA2", 1, 0x0008, 1, 1, 24, 0xA2, k7::exchange_invalid, 3},
        {"feedback length 13", 1, 0x0008, 1, 1, 13, 0xA0, k7::exchange_ok, 3},
    };
    for (const auto& r : rules) {
        // Fresh registers for each row keep the log and the answers of one row out of the next.
        ScriptedRegisters gripper;
        gripper.al_status_wkc = r.al_status_wkc;
        gripper.al_status = r.al_status;
        gripper.output_wkc = r.output_wkc;
        gripper.input_wkc = r.input_wkc;
        gripper.input[0] = r.feedback_length;
        gripper.input[2] = r.feedback_code;
        mxk7_status status = untouched;

        EXPECT_EQ(k7::exchange_cycle(gripper, move_frame(), status), r.expected) << r.name;
        EXPECT_EQ(gripper.log.size(), r.datagrams) << r.name;
        // The first and last fields of the record stand for the whole; the decoding tests compare
        // every field.
        if (r.expected != k7::exchange_ok) {
            EXPECT_EQ(status.command, -7) << r.name << ": status was written";
            EXPECT_EQ(status.moving, -7) << r.name << ": status was written";
        }
    }
}

}  // namespace
