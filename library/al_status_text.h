// The standard meanings of EtherCAT AL status codes and the names of the AL states, in the
// words a person commissioning a line reads.
#pragma once

#include <cstdint>
#include <string>

namespace k7 {

// "0x001B sync manager watchdog"; a code outside the standard's table is named as unknown,
// or as the device's own for 0x8000 and above.
std::string al_status_text(std::uint16_t code);
// The words alone, or null for a code the table does not hold.
const char* al_status_meaning(std::uint16_t code);
// "INIT", "PRE-OP", "BOOT", "SAFE-OP", "OP", or "unknown state 0x5" for bits 0-3 of AL Status.
std::string al_state_name(std::uint16_t state);

}  // namespace k7
