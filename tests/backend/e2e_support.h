// Helpers of the end-to-end tests: a physical gripper opened through the C interface on
// the master end of a simulator link.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mxk7.h"
#include "sim_link.h"

// Skips the test, with the reason, where no network namespace with veth pairs can be made.
#define SKIP_WITHOUT_SIM_LINK()                                     \
    do {                                                            \
        const std::string why = simtest::integration_skip_reason(); \
        if (!why.empty()) {                                         \
            GTEST_SKIP() << "needs a network namespace: " << why;   \
        }                                                           \
    } while (false)

namespace backendtest {

struct handle_closer {
    void operator()(mxk7_device* handle) const { mxk7_close(handle); }
};
using gripper_handle = std::unique_ptr<mxk7_device, handle_closer>;

struct open_result {
    gripper_handle handle;
    std::string error;  // the error buffer's text; "" when the buffer was left untouched
};

// mxk7_open(0, station, link's master end, 0, error).
open_result open_physical(const simtest::SimLink& link, int station = 0);

// mxk7_read; on failure the text.
struct read_result {
    bool ok = false;
    mxk7_status status{};
    std::string error;
};
read_result read_status(mxk7_device* handle);

// A watch with moves: the status read every 50 ms for `duration`, and after every
// `reads_per_move` reads a move (to 3000 and 500 in turn) that waits for its echo. Ends at
// the first failure, with its text.
struct session_result {
    std::string failure;  // "" when every read and move succeeded
    int reads = 0;
    int moves = 0;
};
session_result watch_and_move(mxk7_device* handle, std::chrono::milliseconds duration,
                              int reads_per_move);

// Polls every 10 ms until done() holds or the bound passes; returns done()'s last value.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds bound);

// The simulator's report value for key, or "(missing)".
std::string report_value(const std::map<std::string, std::string>& report, const std::string& key);

// The comma-separated values of a report entry.
std::vector<std::string> report_list(const std::map<std::string, std::string>& report,
                                     const std::string& key);

}  // namespace backendtest
