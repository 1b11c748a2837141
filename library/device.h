// Internal seams of the device source, for mxk7_open itself and for tests that drive a
// handle with a scripted bus. Nothing here is exported from the shared library.
#pragma once

#include <functional>
#include <memory>

#include "bus.h"
#include "mxk7.h"

namespace k7 {

// Makes the bus of a new handle; may throw with the final text.
using bus_factory = std::function<std::unique_ptr<Bus>()>;

// The simulated gripper of a dry run (period 1 ms, held target 0).
std::unique_ptr<Bus> make_simulated_bus();

// mxk7_open from the handle's creation on, for arguments already checked: claims the
// process-wide physical master when `physical` (refused while another physical handle
// exists), makes the bus, reads the identity, activates, starts the cycle thread and
// waits (at most 8 s) for the first valid feedback. On failure the handle is torn down,
// the claim released, the text copied to error, and null returned.
mxk7_device* open_device(const bus_factory& make_bus, bool physical, char* error);

}  // namespace k7
