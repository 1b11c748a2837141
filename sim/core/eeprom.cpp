/*
 * Builds a slave's EEPROM image and answers the master's reads of it through the controller's
 * registers. sii_image fills a fixed area of 64 words and appends categories, each with a type
 * word, a length word and its data, closed by an end marker. eeprom_execute keeps no state of its
 * own: command, address, data and error bit live in the controller's registers, and the caller
 * passes the image in. eeprom_power_on gives those registers their starting values before the
 * first command.
 */
#include "eeprom.h"

#include <algorithm>

#include "slave_controller.h"

namespace sim {

namespace {

// SII word addresses.
constexpr std::size_t word_checksum = 0x0007;
constexpr std::size_t word_vendor = 0x0008;
constexpr std::size_t word_product = 0x000A;
constexpr std::size_t word_revision = 0x000C;
constexpr std::size_t word_serial = 0x000E;
constexpr std::size_t word_standard_mailbox = 0x0018;
constexpr std::size_t word_mailbox_protocols = 0x001C;
constexpr std::size_t word_size = 0x003E;
constexpr std::size_t word_version = 0x003F;
constexpr std::size_t word_categories = 0x0040;

constexpr std::uint16_t category_strings = 10;
constexpr std::uint16_t category_general = 30;
constexpr std::uint16_t category_end = 0xFFFF;
constexpr std::uint16_t protocol_coe = 0x0004;
constexpr std::size_t general_bytes = 32;
constexpr std::size_t general_name_index = 3;

constexpr std::uint16_t control_eight_byte_reads = 0x0040;
constexpr std::uint16_t control_two_address_bytes = 0x0080;
constexpr std::uint16_t command_mask = 0x0700;
constexpr std::uint16_t command_read = 0x0100;
constexpr std::uint16_t error_command = 0x2000;
constexpr std::uint16_t erased = 0xFFFF;

// The configuration area's checksum: CRC-8, polynomial x^8 + x^2 + x + 1, start 0xFF,
// over its first 14 bytes.
std::uint8_t configuration_crc(const std::vector<std::uint16_t>& words) {
    // Bytes are taken low half first, so 14 of them cover words 0 to 6 and stop just short of the
    // checksum in word 7.
    std::uint8_t crc = 0xFF;
    for (std::size_t i = 0; i < 14; ++i) {
        const auto byte = static_cast<std::uint8_t>(words[i / 2] >> (8 * (i % 2)));
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint8_t>((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
        }
    }
    return crc;
}

// Stores the low half first: 0x12345678 puts 0x5678 at `at` and 0x1234 in the next word. Both
// words must exist already.
void put32(std::vector<std::uint16_t>& words, std::size_t at, std::uint32_t value) {
    words[at] = static_cast<std::uint16_t>(value & 0xFFFF);
    words[at + 1] = static_cast<std::uint16_t>(value >> 16);
}

// Appends a category: its type, its length in words, and the bytes padded to a word.
void put_category(std::vector<std::uint16_t>& words, std::uint16_t type,
                  std::vector<std::uint8_t> bytes) {
    // The length field counts whole words and the loop below reads bytes in pairs, so an odd count
    // needs a filler: five bytes become six, with length 3.
    if (bytes.size() % 2 != 0) {
        bytes.push_back(0);
    }
    words.push_back(type);
    words.push_back(static_cast<std::uint16_t>(bytes.size() / 2));
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        words.push_back(static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8)));
    }
}

}  // namespace

std::vector<std::uint16_t> sii_image(const SiiContents& contents) {
    std::vector<std::uint16_t> words(word_categories, 0);
    // The checksum can be taken this early because the later writes go to word 8 and above; a
    // change to words 0 to 6 would have to come before it.
    words[word_checksum] = configuration_crc(words);
    put32(words, word_vendor, contents.vendor);
    put32(words, word_product, contents.product);
    put32(words, word_revision, contents.revision);
    put32(words, word_serial, contents.serial);
    words[word_standard_mailbox] = contents.mailbox_out_start;
    words[word_standard_mailbox + 1] = contents.mailbox_out_length;
    words[word_standard_mailbox + 2] = contents.mailbox_in_start;
    words[word_standard_mailbox + 3] = contents.mailbox_in_length;
    words[word_mailbox_protocols] = contents.mailbox_out_length > 0 ? protocol_coe : 0;
    words[word_size] = 1;  // 2 KiBit - 1
    words[word_version] = 1;

    std::vector<std::uint8_t> strings;
    const bool named = !contents.name.empty();
    if (named) {
        // The string's length is stored in one byte, so a longer name is cut to 255 bytes.
        const std::size_t length = std::min<std::size_t>(contents.name.size(), 255);
        strings.push_back(1);
        strings.push_back(static_cast<std::uint8_t>(length));
        strings.insert(strings.end(), contents.name.begin(),
                       contents.name.begin() + static_cast<std::ptrdiff_t>(length));
        put_category(words, category_strings, strings);
    }
    std::vector<std::uint8_t> general(general_bytes, 0);
    // Strings are numbered from 1; index 0 means the device has no name, and then no strings
    // category is written.
    general[general_name_index] = named ? 1 : 0;
    put_category(words, category_general, general);
    words.push_back(category_end);
    return words;
}

void eeprom_power_on(SlaveController& controller) {
    controller.set8(eeprom_register::configuration, 0);
    controller.set8(eeprom_register::pdi_access, 0);
    controller.set16(eeprom_register::control,
                     control_eight_byte_reads | control_two_address_bytes);
}

void eeprom_execute(SlaveController& controller, const std::vector<std::uint16_t>& image) {
    std::uint16_t control = controller.get16(eeprom_register::control);
    const std::uint16_t command = control & command_mask;
    // The previous command's error is cleared along with the command bits, so writing command 0
    // just resets the error. A control word of 0x01C0 ends as 0x00C0, while the refused 0x02C0
    // ends as 0x20C0.
    control = static_cast<std::uint16_t>(control & ~(command_mask | error_command));
    if (command == command_read) {
        const std::uint32_t address =
            static_cast<std::uint32_t>(controller.get16(eeprom_register::address) |
                                       (controller.get16(eeprom_register::address + 2) << 16));
        for (std::uint32_t i = 0; i < 4; ++i) {
            // The sum is 64 bits wide so that an address near 0xFFFFFFFF cannot wrap round to word
            // 0. Words past the image read as 0xFFFF, like erased memory.
            const std::uint64_t word = std::uint64_t{address} + i;
            controller.set16(static_cast<std::uint16_t>(eeprom_register::data + 2 * i),
                             word < image.size() ? image[word] : erased);
        }
    } else if (command != 0) {
        control |= error_command;
    }
    controller.set16(eeprom_register::control, control);
}

}  // namespace sim
