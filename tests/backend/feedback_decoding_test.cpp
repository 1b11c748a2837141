// Decoding of the gripper's 26-byte input image.
#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <utility>

#include "ethercat_feedback.h"

namespace {

// A valid image: length 24, code 0xA1, every status byte zero.
k7::feedback_image valid_image() {
    k7::feedback_image image{};
    image[0] = 24;
    image[2] = 0xA1;
    return image;
}

// Starts from the valid image, so a case differs only in the bytes it names. Each offset must lie
// within the 26-byte image.
k7::feedback_image with(std::initializer_list<std::pair<std::size_t, unsigned char>> bytes) {
    k7::feedback_image image = valid_image();
    for (const auto& [offset, value] : bytes) {
        image[offset] = value;
    }
    return image;
}

// A record no decode would produce, to see whether it was touched.
constexpr mxk7_status untouched{-7, -7, -7, -7, -7, -7, -7, -7, -7, -7};

// Compares field by field; a field added to the record must be added here too, or a difference in
// it goes unnoticed.
bool same(const mxk7_status& a, const mxk7_status& b) {
    return a.command == b.command && a.fault == b.fault && a.position == b.position &&
           a.target == b.target && a.speed == b.speed && a.current == b.current &&
           a.load == b.load && a.voltage == b.voltage && a.temperature == b.temperature &&
           a.moving == b.moving;
}

struct rejected_case {
    const char* name;
    k7::feedback_image image;
};

// Each row spoils either the length or the code of a valid image, so the rejection has one cause.
// The length is 16 bits wide, low byte first: 0x18 and 0x01 make 0x0118, or 280, although the low
// byte alone would pass as 24.
TEST(FeedbackDecoding, InvalidImagesAreRejectedAndLeaveTheRecordAlone) {
    const rejected_case cases[] = {
        {"length 12", with({{0, 12}})},
        {"length 25", with({{0, 25}})},
        {"length 0", with({{0, 0}})},
        {"length 0x0118 (high byte counts)", with({{0, 0x18}, {1, 0x01}})},
        {"code 0xA2", with({{2, 0xA2}})},
        {"code 0x00", with({{2, 0x00}})},
        {"code 0xAB", with({{2, 0xAB}})},
    };
    for (const auto& c : cases) {
        mxk7_status status = untouched;
        EXPECT_FALSE(k7::decode_feedback(c.image, status)) << c.name;
        EXPECT_TRUE(same(status, untouched)) << c.name;
    }
}

// Together with the rejected lengths 12 and 25, this pins both ends of the accepted range, 13 to
// 24.
TEST(FeedbackDecoding, LengthBoundsAndCodesThatAreAccepted) {
    for (unsigned char length : {13, 24}) {
        for (unsigned char code : {0xA0, 0xA1, 0xAA}) {
            mxk7_status status = untouched;
            // Widened to int for the message, as a stream prints an unsigned char as a character.
            EXPECT_TRUE(k7::decode_feedback(with({{0, length}, {2, code}}), status))
                << int{length} << " " << int{code};
            EXPECT_EQ(status.command, code);
        }
    }
}

// The expected record lists all ten fields, so a value leaking into a neighbour fails the case
// too.
struct decoded_case {
    const char* name;
    k7::feedback_image image;
    mxk7_status expected;
};

// Two 12-bit values share byte 5 and two share byte 8. Position takes byte 4 and the low nibble of
// byte 5; speed takes the high nibble of byte 5 and byte 6. Current takes byte 7 and the low
// nibble of byte 8; target takes the high nibble of byte 8 and byte 9. Speed and current are
// signed: bytes 0x78 and 0xA9 give current 0x978, 2424 - 4096 = -1672, while the left-over 0xA and
// byte 9's 0x0B give target 0x0BA.
TEST(FeedbackDecoding, FieldsAndTheirSharedNibbles) {
    //                      command fault  pos  target speed  current  load volt temp moving
    const decoded_case cases[] = {
        {"position 4095 alone", with({{4, 0xFF}, {5, 0x0F}}), {0xA1, 0, 4095, 0, 0, 0, 0, 0, 0, 0}},
        {"speed -1 and current -2048",
         with({{5, 0xF0}, {6, 0xFF}, {8, 0x08}}),
         {0xA1, 0, 0, 0, -1, -2048, 0, 0, 0, 0}},
        {"target 4095; byte 8's low nibble belongs to current",
         with({{8, 0xF0}, {9, 0xFF}}),
         {0xA1, 0, 0, 4095, 0, 0, 0, 0, 0, 0}},
        {"largest positive speed and current",
         with({{5, 0xF0}, {6, 0x7F}, {7, 0xFF}, {8, 0x07}}),
         {0xA1, 0, 0, 0, 2047, 2047, 0, 0, 0, 0}},
        {"all four 12-bit values at once",
         with({{4, 0x34}, {5, 0x52}, {6, 0x06}, {7, 0x78}, {8, 0xA9}, {9, 0x0B}}),
         {0xA1, 0, 0x234, 0x0BA, 0x065, -1672, 0, 0, 0, 0}},
        {"load 0xFFFF is -1", with({{10, 0xFF}, {11, 0xFF}}), {0xA1, 0, 0, 0, 0, 0, -1, 0, 0, 0}},
        {"load is little-endian signed",
         with({{10, 0x00}, {11, 0x80}}),
         {0xA1, 0, 0, 0, 0, 0, -32768, 0, 0, 0}},
        {"motion byte 2 is moving 1", with({{14, 0x02}}), {0xA1, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"fault, voltage and temperature are copied unsigned",
         with({{3, 0xFF}, {12, 0xF0}, {13, 0xC8}, {14, 0x01}}),
         {0xA1, 255, 0, 0, 0, 0, 0, 240, 200, 1}},
        {"bytes 15-25 are not read",
         with({{15, 0xFF}, {20, 0xFF}, {25, 0xFF}}),
         {0xA1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        mxk7_status status = untouched;
        // Fatal, since a rejected image leaves no fields worth comparing; the rows after it are
        // then not run.
        ASSERT_TRUE(k7::decode_feedback(c.image, status)) << c.name;
        EXPECT_TRUE(same(status, c.expected))
            << c.name << ": got command " << status.command << " fault " << status.fault
            << " position " << status.position << " target " << status.target << " speed "
            << status.speed << " current " << status.current << " load " << status.load
            << " voltage " << status.voltage << " temperature " << status.temperature << " moving "
            << status.moving;
    }
}

}  // namespace
