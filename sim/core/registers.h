// The simulator's registers are the slave controller's map that the master reaches too:
// one header for both, under the simulator's short name.
#pragma once

#include "master/registers.h"

namespace sim {
namespace reg = ::ecat_register;
}  // namespace sim
