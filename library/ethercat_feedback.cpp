#include "ethercat_feedback.h"

#include <cstdint>

#include "command_frame.h"
#include "wire.h"

namespace k7 {
namespace {

constexpr unsigned min_feedback_length = 13;  // up to and including the motion flag
constexpr unsigned max_feedback_length = 24;

// A 12-bit two's complement value widened to int.
int signed12(unsigned value) {
    return (value & 0x800) != 0 ? static_cast<int>(value) - 4096 : static_cast<int>(value);
}

}  // namespace

bool decode_feedback(const feedback_image& image, mxk7_status& status) {
    const unsigned char* bytes = image.data();
    const unsigned length = wire::get_u16(bytes, 0);
    if (length < min_feedback_length || length > max_feedback_length) {
        return false;
    }
    const unsigned code = wire::get_u8(bytes, 2);
    if (!is_command_code(static_cast<int>(code))) {
        return false;
    }
    // Bytes 5 and 8 are each shared by two 12-bit values: the low nibble holds the top
    // bits of the value before, the high nibble the lowest bits of the value after.
    const unsigned b5 = wire::get_u8(bytes, 5);
    const unsigned b8 = wire::get_u8(bytes, 8);
    status.command = static_cast<int>(code);
    status.fault = wire::get_u8(bytes, 3);
    status.position = static_cast<int>(wire::get_u8(bytes, 4) + 256 * (b5 & 0x0F));
    status.speed = signed12((b5 >> 4) + 16 * wire::get_u8(bytes, 6));
    status.current = signed12(wire::get_u8(bytes, 7) + 256 * (b8 & 0x0F));
    status.target = static_cast<int>((b8 >> 4) + 16 * wire::get_u8(bytes, 9));
    status.load = static_cast<std::int16_t>(wire::get_u16(bytes, 10));
    status.voltage = wire::get_u8(bytes, 12);
    status.temperature = wire::get_u8(bytes, 13);
    status.moving = wire::get_u8(bytes, 14) != 0 ? 1 : 0;
    return true;
}

}  // namespace k7
