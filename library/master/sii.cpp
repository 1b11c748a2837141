/*
 * Reads a slave's identity words and device name by sending EEPROM read commands through its
 * registers. A Reader keeps the last block fetched and sends a new command only when a requested
 * word lies outside it. The identity words are read first, then the category list is walked for
 * the strings and the name's index, and the name is looked up last. Each bus failure leaves its
 * reason in the Reader, and the entry point copies it out for the caller.
 */
#include "sii.h"

#include <cstring>

#include "datagram.h"
#include "failure_texts.h"
#include "timer.h"
#include "wire.h"

namespace {

constexpr std::uint16_t register_pdi_access = 0x0501;
constexpr std::uint16_t register_control = 0x0502;  // control/status, address, data follow

constexpr std::uint16_t status_busy = 0x8000;
constexpr std::uint16_t status_error_command = 0x2000;  // no acknowledge, or refused command
constexpr std::uint16_t status_eight_byte_reads = 0x0040;
constexpr std::uint16_t command_read = 0x0100;
constexpr std::uint8_t pdi_has_access = 0x01;

constexpr int read_timeout_us = 2000;
constexpr int write_timeout_us = 6000;
constexpr int register_attempts = 3;
// An EEPROM on its two-wire bus takes some hundred microseconds for a read, more while the
// controller is still loading it after power-on.
constexpr std::uint32_t command_timeout_us = 20000;
constexpr int poll_pause_us = 20;
// The longest category walk: no EEPROM has more, and a corrupt one must end the walk.
constexpr int max_categories = 64;
constexpr std::uint32_t max_word_address = 0x10000;

// One block of words fetched by a read command, and the fetching.
class Reader {
  public:
    Reader(ecat_port_record* port, std::uint16_t adp) : port_(port), adp_(adp) {}

    // Answers from the held block when it can. With a block of four words starting at 0x0008, word
    // 0x000A comes from bytes 4 and 5 without bus traffic; with two words per block it needs
    // another fetch.
    bool word(std::uint32_t address, std::uint16_t& value) {
        if (!(valid_ && address >= start_ && address < start_ + words_)) {
            if (!fetch(address)) {
                return false;
            }
        }
        value = wire::get_u16(data_, 2 * (address - start_));
        return true;
    }

    // The low word comes first. The two words may lie in different blocks, so either half can
    // trigger a fetch and fail.
    bool dword(std::uint32_t address, std::uint32_t& value) {
        std::uint16_t low = 0;
        std::uint16_t high = 0;
        if (!word(address, low) || !word(address + 1, high)) {
            return false;
        }
        value = low | (static_cast<std::uint32_t>(high) << 16);
        return true;
    }

    const std::string& problem() const { return problem_; }

  private:
    // Only a result of exactly 1 counts as an answer, and a lost datagram is repeated up to three
    // times before the slave is reported silent.
    bool read(std::uint16_t ado, std::uint16_t length, void* data) {
        for (int attempt = 0; attempt < register_attempts; ++attempt) {
            if (port_APRD(port_, adp_, ado, length, data, read_timeout_us) == 1) {
                return true;
            }
        }
        return fail(k7::failure::sii_silent);
    }

    bool fail(const char* why) {
        problem_ = std::string(k7::failure::scan_sii_unread) + why;
        return false;
    }

    // Waits until the interface is idle; its status word, with the data behind it.
    bool idle(unsigned char (&status)[14]) {
        deadline until{};
        timer_start(&until, command_timeout_us);
        for (;;) {
            // One read takes in 2 status bytes, 4 address bytes and 8 data bytes, so the data
            // belongs to the same moment as the cleared busy bit.
            if (!read(register_control, sizeof status, status)) {
                return false;
            }
            if ((wire::get_u16(status, 0) & status_busy) == 0) {
                return true;
            }
            // Tested after the status, so an interface that became idle just at the deadline still
            // counts as idle.
            if (timer_is_expired(&until)) {
                return fail(k7::failure::sii_busy);
            }
            busy_sleep_us(poll_pause_us);
        }
    }

    // Issues one read command and keeps its result. The order is fixed: access check, idle
    // interface, command, idle again, error bit, data.
    bool fetch(std::uint32_t address) {
        // Dropped first, so that a fetch that fails halfway leaves no old block to be served.
        valid_ = false;
        unsigned char status[14] = {};
        // Done once per Reader, and marked done only after both the access check and the first
        // wait succeed.
        if (!checked_) {
            std::uint8_t pdi = 0;
            if (!read(register_pdi_access, 1, &pdi)) {
                return false;
            }
            if ((pdi & pdi_has_access) != 0) {
                return fail(k7::failure::sii_held);
            }
            if (!idle(status)) {
                return false;
            }
            checked_ = true;
        }
        // The command word and the 32-bit word address behind it go out in one write, so the
        // address arrives together with the command that uses it.
        unsigned char command[6] = {};
        wire::put_u16(command, 0, command_read);
        wire::put_u32(command, 2, address);
        bool taken = false;
        for (int attempt = 0; attempt < register_attempts && !taken; ++attempt) {
            taken = port_APWR(port_, adp_, register_control, sizeof command, command,
                              write_timeout_us) == 1;
        }
        if (!taken) {
            return fail(k7::failure::sii_refused);
        }
        // The busy bit clears when the command is done; only then are the error bit and the data
        // examined.
        if (!idle(status)) {
            return false;
        }
        const std::uint16_t control = wire::get_u16(status, 0);
        if ((control & status_error_command) != 0) {
            return fail(k7::failure::sii_error);
        }
        // The slave says whether it delivers 8 or 4 bytes per command. All 8 bytes are copied
        // either way, and this count keeps word() from using the upper half when it was not
        // filled.
        words_ = (control & status_eight_byte_reads) != 0 ? 4 : 2;
        std::memcpy(data_, status + 6, 8);
        start_ = address;
        valid_ = true;
        return true;
    }

    ecat_port_record* port_;
    std::uint16_t adp_;
    bool checked_ = false;
    bool valid_ = false;
    std::uint32_t start_ = 0;
    std::uint32_t words_ = 0;
    unsigned char data_[8] = {};
    std::string problem_;
};

// The string of 1-based `index` in the strings category at word `first` of `words` words.
bool read_string(Reader& reader, std::uint32_t first, std::uint32_t words, unsigned index,
                 std::string& text) {
    const std::uint32_t bytes = 2 * words;
    const auto byte = [&](std::uint32_t offset, std::uint8_t& value) {
        std::uint16_t word = 0;
        if (!reader.word(first + offset / 2, word)) {
            return false;
        }
        // Even offsets are the low byte of a word, odd ones the high byte.
        value = static_cast<std::uint8_t>(offset % 2 == 0 ? word & 0xFF : word >> 8);
        return true;
    };
    // A string the category does not hold is no failure: the name stays empty.
    std::uint8_t count = 0;
    if (bytes == 0) {
        return true;
    }
    if (!byte(0, count)) {
        return false;
    }
    if (index > count) {
        return true;
    }
    std::uint32_t at = 1;
    for (unsigned n = 1; n <= index && at < bytes; ++n) {
        std::uint8_t length = 0;
        if (!byte(at, length)) {
            return false;
        }
        ++at;
        if (n == index) {
            // The second condition cuts a string whose length byte points past the end of the
            // category.
            for (std::uint32_t i = 0; i < length && at + i < bytes; ++i) {
                std::uint8_t c = 0;
                if (!byte(at + i, c)) {
                    return false;
                }
                text.push_back(static_cast<char>(c));
            }
            return true;
        }
        at += length;
    }
    return true;
}

}  // namespace

// The identity is filled in as the words arrive, so after a failure it may hold some new fields
// beside old ones.
bool sii_read_identity(ecat_port_record* port, std::uint16_t adp, sii_identity& identity,
                       std::string& problem) {
    Reader reader(port, adp);
    const auto failed = [&] {
        problem = reader.problem();
        return false;
    };
    if (!reader.dword(sii_word::vendor, identity.vendor) ||
        !reader.dword(sii_word::product, identity.product) ||
        !reader.dword(sii_word::revision, identity.revision) ||
        !reader.dword(sii_word::serial, identity.serial)) {
        return failed();
    }
    // The categories: the General one names the device by an index into the strings one.
    std::uint32_t strings_at = 0;
    std::uint32_t strings_words = 0;
    unsigned name_index = 0;
    std::uint32_t at = sii_word::categories;
    // Both header words, type and length, must lie below the address limit.
    for (int n = 0; n < max_categories && at + 1 < max_word_address; ++n) {
        std::uint16_t type = 0;
        std::uint16_t words = 0;
        if (!reader.word(at, type) || !reader.word(at + 1, words)) {
            return failed();
        }
        // Type 0 ends the walk like the end marker does.
        if (type == sii_category::end || type == 0) {
            break;
        }
        if (type == sii_category::strings) {
            // Past the two header words, at the category's content.
            strings_at = at + 2;
            strings_words = words;
        } else if (type == sii_category::general && words >= 2) {
            std::uint16_t second = 0;  // bytes 2 and 3: order index, name index
            // Two header words and one content word further on; the length test above ensures that
            // this word belongs to the category.
            if (!reader.word(at + 3, second)) {
                return failed();
            }
            name_index = second >> 8;
        }
        // The two categories may come in either order, so the walk stops once both are known.
        if (name_index != 0 && strings_at != 0) {
            break;
        }
        // A category at 0x0040 with 10 content words is followed by one at 0x004C.
        at += 2 + std::uint32_t{words};
    }
    // read_string appends, so a name left from an earlier call has to go first.
    identity.name.clear();
    if (name_index != 0 && strings_at != 0 &&
        !read_string(reader, strings_at, strings_words, name_index, identity.name)) {
        return failed();
    }
    return true;
}
