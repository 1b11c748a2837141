/*
 * Builds the query and move frames and matches feedback against the frame last sent. Both builders
 * start from a zeroed frame, which keeps the reserved bytes and unused fields at 0.
 */
#include "command_frame.h"

#include "wire.h"

namespace k7 {

bool is_command_code(int code) {
    return code == command_code::query || code == command_code::move ||
           code == command_code::move_torque;
}

command_frame query_frame() {
    command_frame frame{};
    wire::put_u16(frame.data(), frame_offset::length, frame_payload_length);
    wire::put_u8(frame.data(), frame_offset::code, command_code::query);
    return frame;
}

command_frame move_frame(int position, int speed, int torque) {
    command_frame frame{};
    unsigned char* bytes = frame.data();
    wire::put_u16(bytes, frame_offset::length, frame_payload_length);
    // The code alone tells "no limit given" from a limit of 0: torque -1 sends 0xA1 and torque 0
    // sends 0xAA, both with torque byte 0.
    wire::put_u8(bytes, frame_offset::code,
                 torque == -1 ? command_code::move : command_code::move_torque);
    wire::put_u16(bytes, frame_offset::position, static_cast<std::uint16_t>(position));
    wire::put_u16(bytes, frame_offset::speed, static_cast<std::uint16_t>(speed));
    wire::put_u8(bytes, frame_offset::torque, static_cast<std::uint8_t>(torque == -1 ? 0 : torque));
    return frame;
}

// Two moves to one target that differ only in speed match the same feedback.
bool is_echo(const command_frame& frame, const mxk7_status& feedback) {
    return feedback.command == wire::get_u8(frame.data(), frame_offset::code) &&
           feedback.target == wire::get_u16(frame.data(), frame_offset::position);
}

}  // namespace k7
