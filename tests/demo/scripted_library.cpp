/*
 * Answers the C functions of mxk7.h from one shared script and records in the same object what the
 * caller asked for. A test calls reset(), fills in library() and runs the demo, whose calls read
 * the script and update counters and flags. Misuse of a handle or error buffer does not fail the
 * call; it sets a flag that stays up until the next reset(). Nothing here locks, so a test must
 * not change the script while another thread is calling in.
 */
#include "scripted_library.h"

#include "mxk7_exports.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <limits>

#ifdef _WIN32
#include "console_windows.h"
#endif

struct mxk7_device {
    int unused;
};

namespace scripted {
namespace {

Library current;
// Only its address matters: a successful open returns it and check_handle compares against it.
mxk7_device the_handle{};

constexpr double full_scale_deg = 37.24225668350351;

// A caller that reuses a buffer could show an old message after a new failure.
void check_error_buffer(const char* error) {
    if (error == nullptr ||
        std::any_of(error, error + MXK7_ERROR_SIZE, [](char c) { return c != 0; })) {
        current.dirty_error_buffer = true;
    }
}

void check_handle(const mxk7_device* handle) {
    // Equal counts mean nothing is open, so even the right pointer is flagged then, as after one
    // open and one close. With two opens and one close it still passes.
    if (handle != &the_handle || current.opens == current.closes) {
        current.foreign_handle = true;
    }
}

int fail(char* error, const std::string& text) {
    // The count takes in the terminator, so a short text ends itself; a long one is cut, and the
    // zero at index 255 ends it.
    std::copy_n(text.c_str(), std::min<std::size_t>(text.size() + 1, MXK7_ERROR_SIZE), error);
    error[255] = '\0';
    return -1;
}

}  // namespace

Library& library() {
    return current;
}

void reset() {
    // Assigning in place keeps a reference from library() usable across a reset. The fresh script
    // holds one default ReadStep, so reads succeed with a zeroed status until a test changes it.
    current = Library{};
}

std::vector<void (*)()> every_export() {
    // Taking each listed export's address here fails the link when one is missing.
#define MXK7_ADDRESS_OF(name) reinterpret_cast<void (*)()>(&name),
    return {MXK7_EXPORTS(MXK7_ADDRESS_OF)};
#undef MXK7_ADDRESS_OF
}

}  // namespace scripted

using scripted::current;

extern "C" {

mxk7_device* MXK7_CALL mxk7_open(int master, int station, const char* adapter, int dry_run,
                                 char* error) {
    scripted::check_error_buffer(error);
    current.open_master = master;
    current.open_station = station;
    // A null adapter and an empty one both leave open_adapter empty; this flag tells them apart.
    current.open_adapter_null = adapter == nullptr;
    current.open_adapter = adapter != nullptr ? adapter : "";
    current.open_dry_run = dry_run;
    if (!current.open_error.empty()) {
        scripted::fail(error, current.open_error);
        return nullptr;
    }
    // Counted only on success, so a failed open leaves nothing for a close to balance.
    ++current.opens;
    return &scripted::the_handle;
}

void MXK7_CALL mxk7_close(mxk7_device* handle) {
    // Must come before the count: after it, the last proper close would find opens == closes and
    // be flagged.
    scripted::check_handle(handle);
    ++current.closes;
}

int MXK7_CALL mxk7_read(mxk7_device* handle, mxk7_status* status, char* error) {
    scripted::check_handle(handle);
    scripted::check_error_buffer(error);
    // With two steps, calls 0, 1, 2 and 3 get steps 0, 1, 1 and 1. The script must hold at least
    // one step, since size() - 1 wraps on an empty vector.
    const std::size_t step = std::min<std::size_t>(static_cast<std::size_t>(current.read_calls),
                                                   current.reads.size() - 1);
    ++current.read_calls;
    const scripted::ReadStep& answer = current.reads[step];
    if (answer.ctrl_c) {
        // Ctrl+C as the platform delivers it to the handler the demo installed.
#ifdef _WIN32
        demo::console_control(CTRL_C_EVENT);
#else
        std::raise(SIGINT);
#endif
    }
    if (!answer.error.empty()) {
        // A failed read has already used up its step, and leaves *status untouched.
        return scripted::fail(error, answer.error);
    }
    *status = answer.status;
    return 0;
}

void MXK7_CALL mxk7_info(mxk7_device* handle, char* serial, char* version) {
    scripted::check_handle(handle);
    std::copy_n(current.serial.c_str(),
                std::min<std::size_t>(current.serial.size() + 1, MXK7_INFO_SIZE), serial);
    std::copy_n(current.version.c_str(),
                std::min<std::size_t>(current.version.size() + 1, MXK7_INFO_SIZE), version);
    serial[127] = '\0';
    version[127] = '\0';
}

int MXK7_CALL mxk7_move(mxk7_device* handle, int position, int speed, int torque, char* error) {
    scripted::check_handle(handle);
    scripted::check_error_buffer(error);
    // Recorded before the scripted failure, so a refused move shows up too.
    current.moves.push_back({position, speed, torque});
    if (!current.move_error.empty()) {
        return scripted::fail(error, current.move_error);
    }
    return 0;
}

double MXK7_CALL mxk7_angle(int raw) {
    if (raw < 0 || raw > 4095) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return raw * scripted::full_scale_deg / 4095;
}

int MXK7_CALL mxk7_position(double degrees) {
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too. In range, 10 degrees gives about 1099.56 and rounds to 1100.
    if (!(degrees >= 0 && degrees <= scripted::full_scale_deg)) {
        return -1;
    }
    return static_cast<int>(std::lround(degrees * 4095 / scripted::full_scale_deg));
}

int MXK7_CALL mxk7_list_adapters(mxk7_adapter_callback callback, void* user, char* error) {
    scripted::check_error_buffer(error);
    if (!current.list_error.empty()) {
        return scripted::fail(error, current.list_error);
    }
    for (const auto& [name, description] : current.adapters) {
        // The callback gets pointers into the script's own strings, valid only while the adapters
        // stay unchanged. An empty list makes no callback and still succeeds.
        callback(name.c_str(), description.c_str(), user);
    }
    return 0;
}

// The demo does not grip; these only make the stand-in complete.
int MXK7_CALL mxk7_grip(mxk7_device* handle, int, int, int, int, int, int, mxk7_grip_result*,
                        char* error) {
    scripted::check_handle(handle);
    return scripted::fail(error, "not scripted");
}

int MXK7_CALL mxk7_holding(mxk7_device* handle, char* error) {
    scripted::check_handle(handle);
    return scripted::fail(error, "not scripted");
}

int MXK7_CALL mxk7_stop(mxk7_device* handle, char* error) {
    scripted::check_handle(handle);
    return scripted::fail(error, "not scripted");
}

int MXK7_CALL mxk7_set_contact_load(mxk7_device* handle, int, char* error) {
    scripted::check_handle(handle);
    return scripted::fail(error, "not scripted");
}

int MXK7_CALL mxk7_get_grip_settings(mxk7_device* handle, mxk7_grip_settings*, char* error) {
    scripted::check_handle(handle);
    return scripted::fail(error, "not scripted");
}

int MXK7_CALL mxk7_set_grip_settings(mxk7_device* handle, const mxk7_grip_settings*, char* error) {
    scripted::check_handle(handle);
    return scripted::fail(error, "not scripted");
}

int MXK7_CALL mxk7_set_progress_callback(mxk7_progress_callback, void*, char*) {
    return 0;
}

int MXK7_CALL mxk7_scan(const char*, mxk7_scan_callback, void*, char* error) {
    return scripted::fail(error, "not scripted");
}

int MXK7_CALL mxk7_error_kind(const char*) {
    return MXK7_ERROR_UNKNOWN;
}

int MXK7_CALL mxk7_get_limits(mxk7_limits*, char* error) {
    return scripted::fail(error, "not scripted");
}

int MXK7_CALL mxk7_cycle_period_us(mxk7_device* handle, char* error) {
    scripted::check_handle(handle);
    return scripted::fail(error, "not scripted");
}

}  // extern "C"
