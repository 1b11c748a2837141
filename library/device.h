// Internal seams of the device source, for mxk7_open itself and for tests that drive a
// handle with a scripted bus. Nothing here is exported from the shared library.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "bus.h"
#include "mxk7.h"

namespace k7 {

// Makes the bus of a new handle; may throw with the final text.
using bus_factory = std::function<std::unique_ptr<Bus>()>;

// The simulated gripper of a dry run (period 1 ms, held target 0).
std::unique_ptr<Bus> make_simulated_bus();

// The waits of a handle that end by time. The exported functions always use these
// defaults; tests hand shorter ones to check the rules in milliseconds.
struct device_timeouts {
    std::chrono::milliseconds open{8000};  // for the first valid feedback of an open
    std::chrono::milliseconds echo{2000};  // for a move's echo, then the handle fails
    std::chrono::milliseconds stale{250};  // older feedback fails reads and moves
};

// mxk7_open from the handle's creation on, for arguments already checked: claims the
// process-wide physical master when `physical` (refused while another physical handle
// exists), makes the bus, reads the identity, activates, starts the cycle thread and
// waits (at most timeouts.open) for the first valid feedback. On failure the handle is
// torn down, the claim released, the text copied to error, and null returned.
// A physical handle claims `station` on `adapter`: refused while this process has
// physical handles on another adapter, or one at that station.
mxk7_device* open_device(const bus_factory& make_bus, bool physical, char* error,
                         const device_timeouts& timeouts = {}, const char* adapter = "",
                         int station = 0);

}  // namespace k7
