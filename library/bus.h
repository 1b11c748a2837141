// The bus interface between a device handle and a gripper: the simulated bus in the
// device source, the EtherCAT backend in the ethercat_bus source.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "mxk7.h"

namespace k7 {

// The 26-byte command image sent to the gripper in every cycle (layout in command_frame.h).
using command_frame = std::array<unsigned char, 26>;

// Results of Bus::exchange. Any other non-zero value counts as exchange_invalid.
enum exchange_result : int {
    exchange_ok = 0,       // the status record was completely filled from valid feedback
    exchange_invalid = 1,  // no valid feedback in this cycle
    exchange_offline = 2,  // the gripper has left the operational state
};

// The gripper's two identity strings; either may be empty.
struct device_identity {
    std::string serial;
    std::string version;
};

// One gripper's part in a cycle that a segment of several grippers runs for all of them
// (the device handle implements it). Both calls come from the segment's cycle thread,
// which must never wait on a caller's lock in them.
class CycleMember {
  public:
    // Before the exchange: the frame to send. False leaves the gripper out of this cycle
    // and the next (its handle has stopped or failed).
    virtual bool cycle_frame(command_frame& frame) = 0;
    // After it: the exchange's result (exchange_result) and, on exchange_ok, the feedback.
    virtual void cycle_result(int result, const mxk7_status& status) = 0;

  protected:
    ~CycleMember() = default;
};

// The handle never calls two operations of one bus at once (upload and activate on the
// opening thread, period_us and exchange on the cycle thread, the destructor after that
// thread has ended), so a bus needs no lock of its own.
class Bus {
  public:
    virtual ~Bus() = default;
    // Sends frame and fills status from the feedback; see exchange_result.
    virtual int exchange(const command_frame& frame, mxk7_status& status) = 0;
    // Reads object index:subindex, storing at most size bytes without a terminator.
    // Returns the count stored, 0 when nothing was read.
    virtual int upload(unsigned short index, unsigned char subindex, unsigned char* buffer,
                       unsigned size) = 0;
    // Brings the bus to the operational state; throws on failure.
    virtual void activate() {}
    // The cycle period in microseconds.
    virtual int period_us() const = 0;
    // Internal, after the operations above: true when the cycle should start each period
    // at its deadline to the microsecond, for a short spin on the clock (the EtherCAT
    // backend, whose gripper sees the period on the wire); false keeps a plain sleep.
    virtual bool precise_wake() const { return false; }
    // Internal, after activate: true when the bus runs the cycle itself, calling `member`
    // each period from its own thread until leave_cycle() (a gripper on a segment shared
    // with others); the handle then starts no cycle thread. False: the handle's thread
    // calls exchange.
    virtual bool join_cycle(CycleMember& /*member*/) { return false; }
    // Returns once the bus's cycle no longer calls the member.
    virtual void leave_cycle() {}

    // Builds serial and version strings from uploads only; never fails.
    device_identity identity();
};

// A gripper on the process's EtherCAT segment: the segment on `adapter` joined (opened
// with the first gripper), the slave at physical position `station` found, identified and
// in PRE-OP. Throws std::exception with the final text on failure and
// leaves nothing open behind. `master` is not used.
std::unique_ptr<Bus> open_bus(int master, int station, const char* adapter);

}  // namespace k7
