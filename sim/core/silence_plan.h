// Where a planned silence of the whole segment begins: the n-th frame whose first datagram
// has a command, a register and, if given, a 16-bit value in its data. From that frame on
// nothing is answered, as when the cable to the master is pulled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace sim {

struct SilencePlan {
    std::uint8_t command = 0;  // datagram command: 1 APRD, 2 APWR, 4 FPRD, 5 FPWR, 7 BRD, 8 BWR
    std::uint16_t offset = 0;  // the register (ADO)
    std::optional<std::uint16_t> value;  // two data bytes, little-endian ...
    std::size_t value_at = 0;            // ... from this offset in the data
    unsigned occurrence = 1;             // the n-th matching frame
};

// "COMMAND:REGISTER[@AT][=VALUE][#N]", e.g. "fpwr:0x0120=0x0004", "fpwr:0x1000#2" (the
// second mailbox write) or "fpwr:0x1000@9=0x1C12" (a mailbox write of an SDO request for
// object 0x1C12); numbers in decimal or 0x hexadecimal. Null for anything else.
std::optional<SilencePlan> parse_silence_plan(const std::string& text);

// Whether the frame's first datagram matches the plan (its occurrence aside).
bool matches_silence_plan(const SilencePlan& plan, const std::uint8_t* frame, std::size_t length);

}  // namespace sim
