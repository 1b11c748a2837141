/*
 * Parses the text form of a silence plan and tests single frames against it. The parser strips the
 * optional parts from the right end of the text, so that each one runs to the end of what is left,
 * and finally reads the register itself. The matcher keeps no state and takes no account of the
 * occurrence number, so counting the matching frames is up to its caller.
 */
#include "silence_plan.h"

#include <cstdlib>

#include "wire.h"

namespace sim {

namespace {

// The Ethernet header takes 14 bytes and the EtherCAT frame header 2 before the first datagram
// begins.
constexpr std::size_t first_datagram = 16;
constexpr std::size_t datagram_header = 10;

struct named_command {
    const char* name;
    std::uint8_t code;
};
constexpr named_command commands[] = {{"aprd", 1}, {"apwr", 2}, {"fprd", 4},
                                      {"fpwr", 5}, {"brd", 7},  {"bwr", 8}};

// strtoul accepts a minus sign and wraps the result, hence the test of the first character.
// Trailing characters make the text invalid, and so does a value above most.
std::optional<unsigned long> whole_number(const std::string& text, unsigned long most) {
    if (text.empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 0);
    if (end == nullptr || *end != '\0' || text[0] == '-' || value > most) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<SilencePlan> parse_silence_plan(const std::string& text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) {
        return std::nullopt;
    }
    SilencePlan plan;
    const std::string name = text.substr(0, colon);
    bool known = false;
    for (const named_command& c : commands) {
        if (name == c.name) {
            plan.command = c.code;
            known = true;
        }
    }
    std::string rest = text.substr(colon + 1);
    // The order '#', '=', '@' matters: "0x1000@9=0x1C12" first yields the value 0x1C12, then the
    // position 9, and leaves "0x1000" for the register.
    if (const std::size_t hash = rest.find('#'); hash != std::string::npos) {
        const auto n = whole_number(rest.substr(hash + 1), 1000000);
        if (!n || *n == 0) {
            return std::nullopt;
        }
        plan.occurrence = static_cast<unsigned>(*n);
        rest.resize(hash);
    }
    if (const std::size_t equals = rest.find('='); equals != std::string::npos) {
        const auto value = whole_number(rest.substr(equals + 1), 0xFFFF);
        if (!value) {
            return std::nullopt;
        }
        plan.value = static_cast<std::uint16_t>(*value);
        rest.resize(equals);
    }
    if (const std::size_t at = rest.find('@'); at != std::string::npos) {
        const auto offset = whole_number(rest.substr(at + 1), 1486);
        // A position without a value to compare is rejected.
        if (!offset || !plan.value) {
            return std::nullopt;
        }
        plan.value_at = *offset;
        rest.resize(at);
    }
    const auto offset = whole_number(rest, 0xFFFF);
    if (!known || !offset) {
        return std::nullopt;
    }
    plan.offset = static_cast<std::uint16_t>(*offset);
    return plan;
}

bool matches_silence_plan(const SilencePlan& plan, const std::uint8_t* frame, std::size_t length) {
    // The length test must come first, because the reads after it rely on a complete datagram
    // header, which ends at byte 26.
    if (length < first_datagram + datagram_header || frame[first_datagram] != plan.command ||
        wire::get_u16(frame, first_datagram + 4) != plan.offset) {
        return false;
    }
    if (!plan.value) {
        return true;
    }
    const std::size_t at = first_datagram + datagram_header + plan.value_at;
    const std::size_t data_length = wire::get_u16(frame, first_datagram + 6) & 0x07FF;
    // Both limits count: with value_at 9 the datagram must declare at least 11 data bytes and the
    // frame must hold at least 37.
    return plan.value_at + 2 <= data_length && length >= at + 2 &&
           wire::get_u16(frame, at) == *plan.value;
}

}  // namespace sim
