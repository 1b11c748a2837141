// A test-only implementation of every export of the library (library/exports.txt).
// Tests write the script (what each call answers) and read back what the demo asked for.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "mxk7.h"

namespace scripted {

// One answer of mxk7_read: an error text fails the read; ctrl_c presses Ctrl+C during it
// (SIGINT, or the console event on Windows), as a user does while the demo polls.
struct ReadStep {
    ReadStep() = default;
    ReadStep(const mxk7_status& answer, bool press_ctrl_c = false)  // NOLINT: implicit
        : status(answer), ctrl_c(press_ctrl_c) {}

    mxk7_status status{};
    std::string error;
    bool ctrl_c = false;
};

inline ReadStep failing(std::string text) {
    ReadStep step;
    step.error = std::move(text);
    return step;
}

struct Library {
    // Script.
    std::string open_error;                   // non-empty: mxk7_open fails with it
    std::vector<ReadStep> reads{ReadStep{}};  // one per read; the last repeats
    std::string move_error;
    std::string serial;
    std::string version;
    std::string list_error;
    std::vector<std::pair<std::string, std::string>> adapters;

    // Record.
    int opens = 0;
    int closes = 0;
    int open_master = -1;
    int open_station = -1;
    std::string open_adapter;
    bool open_adapter_null = false;
    int open_dry_run = -1;
    int read_calls = 0;
    std::vector<std::array<int, 3>> moves;  // position, speed, torque
    bool dirty_error_buffer = false;        // a call got an error buffer not all zero
    bool foreign_handle = false;            // a call got a handle it never opened
};

// The script and record the C functions use; reset() starts a fresh one.
Library& library();
void reset();

// The address of each function of the export list, in its order.
std::vector<void (*)()> every_export();

}  // namespace scripted
