// One cycle of the process-data exchange with the gripper: AL status, outputs, inputs.
#pragma once

#include <cstdint>

#include "bus.h"
#include "master/registers.h"
#include "mxk7.h"

namespace k7 {

// Register access to the gripper by its configured station address. The backend forwards
// to the master layer's FPRD/FPWR; each call returns the datagram's working counter (or a
// negative transport result).
class station_registers {
  public:
    virtual int read(std::uint16_t address, std::uint16_t length, void* data, int timeout_us) = 0;
    virtual int write(std::uint16_t address, std::uint16_t length, const void* data,
                      int timeout_us) = 0;

  protected:
    ~station_registers() = default;
};

constexpr std::uint16_t output_image_address = 0x1100;  // SyncManager 2
constexpr std::uint16_t input_image_address = 0x1400;   // SyncManager 3
constexpr int exchange_timeout_us = 2000;               // each datagram of a cycle

// Reads the AL status, writes frame to the outputs and reads the inputs, each datagram
// awaited before the next. Returns exchange_ok with all of status filled, exchange_invalid
// when a datagram was not processed by exactly one slave or the feedback is not valid, or
// exchange_offline when the gripper is not in plain OP (then the frame is not written).
// Status is left untouched unless the result is exchange_ok. Never allocates.
int exchange_cycle(station_registers& registers, const command_frame& frame, mxk7_status& status);

}  // namespace k7
