// The 26-byte command frame and the rule that recognises its echo in feedback.
//
// Layout (little-endian):
//   0-1  length   always 24: the count of the bytes that follow
//   2    code     query 0xA0, move 0xA1, move_torque 0xAA
//   3-4  position commanded target 0..4095 (0 in a query frame)
//   5-6  speed    0..5000 in 0.001 of the stroke per second (0 in a query frame)
//   7    torque   0..100 percent; 0 for move and in a query frame
//   8-25 reserved, always 0
#pragma once

#include <cstddef>
#include <cstdint>

#include "bus.h"
#include "mxk7.h"

namespace k7 {

enum command_code : std::uint8_t {
    query = 0xA0,        // status query; commands no motion
    move = 0xA1,         // move with the gripper's own torque setting
    move_torque = 0xAA,  // move limiting torque to a percentage
};

namespace frame_offset {
constexpr std::size_t length = 0;
constexpr std::size_t code = 2;
constexpr std::size_t position = 3;
constexpr std::size_t speed = 5;
constexpr std::size_t torque = 7;
}  // namespace frame_offset

constexpr std::uint16_t frame_payload_length = 24;

// True for the three codes a gripper may execute and report.
bool is_command_code(int code);

// The frame a new handle sends until its first move.
command_frame query_frame();

// The frame of a move whose arguments already passed their range checks (position
// 0..4095, speed 0..5000, torque -1 or 0..100); torque -1 selects the gripper's own
// torque setting.
command_frame move_frame(int position, int speed, int torque);

// The feedback echoes the frame when it reports the frame's code and target. Speed and
// torque are not compared: the gripper does not report them back.
bool is_echo(const command_frame& frame, const mxk7_status& feedback);

}  // namespace k7
