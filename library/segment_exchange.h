// One cycle of a segment's process-data exchange with several grippers: all AL status
// reads in one frame, then the output writes of the grippers in plain OP in one, then
// their input reads in one. Each gripper's AL status is read before its outputs are
// written, so a gripper out of OP gets no command that cycle. With one gripper the three
// frames are exactly those of exchange_cycle.
#pragma once

#include <cstdint>

#include "bus.h"
#include "mxk7.h"

struct ecat_port_record;

namespace k7 {

struct exchange_slot {
    std::uint16_t address = 0;  // the gripper's station address
    command_frame frame{};      // what it is sent
    mxk7_status status{};       // filled on exchange_ok, untouched otherwise
    int result = exchange_invalid;
};

// Exchanges the images of `count` grippers (at most Segment::max_members). Never
// allocates.
void exchange_segment(ecat_port_record* port, exchange_slot* slots, int count);

}  // namespace k7
