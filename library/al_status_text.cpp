/*
 * Puts numeric AL status codes and states into words for messages. Codes are looked up in a
 * constant table, and a code without an entry still yields a text that shows its number. States
 * are decoded by a switch on their low four bits. Nothing here changes shared state, so calls may
 * come in any order and from any thread.
 */
#include "al_status_text.h"

#include <cstdio>

namespace k7 {

namespace {

// One table row; words points to a string literal, so it stays valid for the whole run.
struct meaning {
    std::uint16_t code;
    const char* words;
};

// The AL status codes of the EtherCAT standard (application layer services).
constexpr meaning meanings[] = {
    {0x0000, "no error"},
    {0x0001, "unspecified error"},
    {0x0002, "no memory"},
    {0x0003, "invalid device setup"},
    {0x0006, "SII/EEPROM information does not match the firmware"},
    {0x0007, "firmware update not successful, old firmware still running"},
    {0x000E, "license error"},
    {0x0011, "invalid requested state change"},
    {0x0012, "unknown requested state"},
    {0x0013, "bootstrap not supported"},
    {0x0014, "no valid firmware"},
    {0x0015, "invalid mailbox configuration (BOOT)"},
    {0x0016, "invalid mailbox configuration"},
    {0x0017, "invalid sync manager configuration"},
    {0x0018, "no valid inputs available"},
    {0x0019, "no valid outputs"},
    {0x001A, "synchronization error"},
    {0x001B, "sync manager watchdog"},
    {0x001C, "invalid sync manager types"},
    {0x001D, "invalid output configuration"},
    {0x001E, "invalid input configuration"},
    {0x001F, "invalid watchdog configuration"},
    {0x0020, "slave needs cold start"},
    {0x0021, "slave needs INIT"},
    {0x0022, "slave needs PRE-OP"},
    {0x0023, "slave needs SAFE-OP"},
    {0x0024, "invalid input mapping"},
    {0x0025, "invalid output mapping"},
    {0x0026, "inconsistent settings"},
    {0x0027, "free run not supported"},
    {0x0028, "synchronization not supported"},
    {0x0029, "free run needs 3-buffer mode"},
    {0x002A, "background watchdog"},
    {0x002B, "no valid inputs and outputs"},
    {0x002C, "fatal sync error"},
    {0x002D, "no sync error"},
    {0x002E, "cycle time too small"},
    {0x0030, "invalid DC SYNC configuration"},
    {0x0031, "invalid DC latch configuration"},
    {0x0032, "PLL error"},
    {0x0033, "DC sync IO error"},
    {0x0034, "DC sync timeout error"},
    {0x0035, "DC invalid sync cycle time"},
    {0x0036, "DC SYNC0 cycle time"},
    {0x0037, "DC SYNC1 cycle time"},
    {0x0041, "mailbox AoE"},
    {0x0042, "mailbox EoE"},
    {0x0043, "mailbox CoE"},
    {0x0044, "mailbox FoE"},
    {0x0045, "mailbox SoE"},
    {0x004F, "mailbox VoE"},
    {0x0050, "EEPROM no access"},
    {0x0051, "EEPROM error"},
    {0x0052, "external hardware not ready"},
    {0x0060, "slave restarted locally"},
    {0x0061, "device identification value updated"},
    {0x0070, "detected module ident list does not match"},
    {0x00F0, "application controller available"},
};

}  // namespace

const char* al_status_meaning(std::uint16_t code) {
    // A linear search, so the rows need no particular order; if a code stood there twice, the
    // first row would win.
    for (const meaning& entry : meanings) {
        if (entry.code == code) {
            return entry.words;
        }
    }
    return nullptr;
}

std::string al_status_text(std::uint16_t code) {
    // The longest table text, for 0x0007, takes 65 characters with its number. snprintf would cut
    // a longer one short, not overrun the buffer.
    char text[96];
    const char* words = al_status_meaning(code);
    if (words != nullptr) {
        std::snprintf(text, sizeof text, "0x%04X %s", code, words);
    } else if (code >= 0x8000) {
        // Reached only when the table has no entry: 0x8001 becomes "0x8001 device-specific error",
        // while 0x002F falls through to the unknown text.
        std::snprintf(text, sizeof text, "0x%04X device-specific error", code);
    } else {
        std::snprintf(text, sizeof text, "0x%04X unknown AL status code", code);
    }
    return text;
}

std::string al_state_name(std::uint16_t state) {
    // Bit 4 of AL Status is the error indication and is masked off here: 0x14 reads as "SAFE-OP",
    // so a caller that needs the error flag must test it separately.
    switch (state & 0x0F) {
        case 0x1:
            return "INIT";
        case 0x2:
            return "PRE-OP";
        case 0x3:
            return "BOOT";
        case 0x4:
            return "SAFE-OP";
        case 0x8:
            return "OP";
        default: {
            char text[32];
            std::snprintf(text, sizeof text, "unknown state 0x%X", state & 0x0F);
            return text;
        }
    }
}

}  // namespace k7
