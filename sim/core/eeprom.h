// The slave controller's SII EEPROM and the interface through which the master reads it
// (registers 0x0500-0x050F): a read command fetches four words at a word address into
// the data registers at once, so the busy bit is never seen set. Write and reload
// commands are refused with the command error bit, as a write-protected EEPROM would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class SlaveController;

// The SII contents of one slave: what an EEPROM image holds that a master looks at.
struct SiiContents {
    std::uint32_t vendor = 0;
    std::uint32_t product = 0;
    std::uint32_t revision = 0;
    std::uint32_t serial = 0;
    std::string name;  // device name, in the strings category, named by the General category
    // Standard mailbox of the ESC words 0x0018-0x001B; 0 length: none.
    std::uint16_t mailbox_out_start = 0;
    std::uint16_t mailbox_out_length = 0;
    std::uint16_t mailbox_in_start = 0;
    std::uint16_t mailbox_in_length = 0;
};

// The EEPROM image, in 16-bit words: the ESC configuration area with its checksum, the
// identity and mailbox words, then the strings and General categories and the end marker.
std::vector<std::uint16_t> sii_image(const SiiContents& contents);

namespace eeprom_register {
inline constexpr std::uint16_t configuration = 0x0500;
inline constexpr std::uint16_t pdi_access = 0x0501;
inline constexpr std::uint16_t control = 0x0502;  // control/status word
inline constexpr std::uint16_t command_byte = 0x0503;
inline constexpr std::uint16_t address = 0x0504;  // word address, 32 bits
inline constexpr std::uint16_t data = 0x0508;     // 8 bytes read
inline constexpr std::uint16_t last = 0x050F;
}  // namespace eeprom_register

// Power-on state of the interface registers for an EEPROM of `words` words.
void eeprom_power_on(SlaveController& controller);
// Runs the command just written into the control word's command bits.
void eeprom_execute(SlaveController& controller, const std::vector<std::uint16_t>& image);

}  // namespace sim
