// Reading a slave's SII EEPROM through its EEPROM interface (registers 0x0500-0x050F),
// addressed by auto-increment position: read commands only, so the slave's state, station
// address and SyncManagers stay as they are.
#pragma once

#include <cstdint>
#include <string>

struct ecat_port_record;

namespace sii_word {
inline constexpr std::uint32_t vendor = 0x0008;
inline constexpr std::uint32_t product = 0x000A;
inline constexpr std::uint32_t revision = 0x000C;
inline constexpr std::uint32_t serial = 0x000E;
inline constexpr std::uint32_t categories = 0x0040;
}  // namespace sii_word

namespace sii_category {
inline constexpr std::uint16_t strings = 10;
inline constexpr std::uint16_t general = 30;
inline constexpr std::uint16_t end = 0xFFFF;
}  // namespace sii_category

struct sii_identity {
    std::uint32_t vendor = 0;
    std::uint32_t product = 0;
    std::uint32_t revision = 0;
    std::uint32_t serial = 0;
    std::string name;  // the General category's device name; "" when it names none
};

// Reads the identity words and the device name of the slave at auto-increment address
// `adp` (1 - n for the n-th slave). True when read; else `problem` says why.
bool sii_read_identity(ecat_port_record* port, std::uint16_t adp, sii_identity& identity,
                       std::string& problem);
