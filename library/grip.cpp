// Gripping: mxk7_grip, mxk7_holding, mxk7_stop and the judgement's settings. The verdict
// itself is the cycle thread's (grip_judge); these functions place the commands and wait
// for what it decided.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>

#include "command_frame.h"
#include "device_handle.h"
#include "error_text.h"
#include "wire.h"

namespace {

using monotonic = mxk7_device::monotonic;

constexpr int max_raw_position = 4095;
// Raw steps a jaw travels per microsecond for each unit of speed (0.001 stroke/s).
constexpr double raw_per_us_per_speed_unit = max_raw_position / 1000.0 / 1e6;
// A stop reaches the drive about a cycle after the newest feedback, later on a drive that
// starts late; its target lies this many cycles' travel ahead of the jaw.
constexpr int stop_lead_cycles = 3;

constexpr const char* invalid_grip_arguments = k7::failure::invalid_grip_arguments;
constexpr const char* invalid_grip_result = k7::failure::invalid_grip_result;
constexpr const char* grip_timed_out = k7::failure::grip_timed_out;
constexpr const char* grip_timed_out_unsent = k7::failure::grip_timed_out_unsent;
constexpr const char* invalid_contact_load = k7::failure::invalid_contact_load;
constexpr const char* invalid_settings_record = k7::failure::invalid_settings_record;
constexpr const char* invalid_settings = k7::failure::invalid_settings;

bool is_raw_position(int value) {
    return static_cast<unsigned>(value) <= static_cast<unsigned>(max_raw_position);
}

bool valid_grip(int target, int speed, int torque, int part_min, int part_max, int timeout_ms) {
    const bool any_part = part_min == -1 && part_max == -1;
    const bool window =
        is_raw_position(part_min) && is_raw_position(part_max) && part_min <= part_max;
    return is_raw_position(target) && speed >= 1 && speed <= 5000 &&
           static_cast<unsigned>(torque) + 1u <= 101u && (any_part || window) && timeout_ms > 0;
}

// Halts the jaw without driving it back. The gripper takes the stop a cycle or more after
// the newest feedback, so its target lies ahead of the jaw by what it travels meanwhile
// (never past the target being sent); a jaw at rest gets the same target ahead of it, so
// that it keeps pressing on what it met but never goes on to the old target. Keeps the
// speed and torque limit of the command being sent. Called with command_mutex and
// state_mutex held.
void stop_jaw(mxk7_device& d, std::unique_lock<std::mutex>& lock) {
    const k7::command_frame& sent = d.command;
    const int code = sent[k7::frame_offset::code];
    const int position = d.status.position;
    if (code == k7::command_code::query) {
        d.await_echo(lock, d.place(k7::move_frame(position, 0, -1)));
        return;
    }
    const int speed = wire::get_u16(sent.data(), k7::frame_offset::speed);
    const int torque =
        code == k7::command_code::move_torque ? int{sent[k7::frame_offset::torque]} : -1;
    const int target = wire::get_u16(sent.data(), k7::frame_offset::position);
    const double lead_raw =
        speed * raw_per_us_per_speed_unit * d.bus->period_us() * stop_lead_cycles;
    const int lead = static_cast<int>(std::ceil(lead_raw));
    const int halt =
        target >= position ? std::min(position + lead, target) : std::max(position - lead, target);
    d.await_echo(lock, d.place(k7::move_frame(halt, speed, torque)));
}

void fill(mxk7_grip_result& result, int outcome, const mxk7_status& status,
          monotonic::time_point started, monotonic::time_point at) {
    mxk7_grip_result filled{};
    filled.size = result.size;
    filled.outcome = outcome;
    filled.position = status.position;
    filled.load = status.load;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(at - started);
    filled.elapsed_ms = static_cast<int>(elapsed.count() > 0 ? elapsed.count() : 0);
    filled.status = status;
    // The caller's record may be larger (a newer header); only what we know is written.
    std::memcpy(&result, &filled, sizeof filled);
}

// The verdict of one grip, with the handle's grips already serialised. Throws the text
// of a failure after filling what is known into result.
void run_grip(mxk7_device& d, int target, int speed, int torque, int part_min, int part_max,
              int timeout_ms, mxk7_grip_result& result, monotonic::time_point started) {
    const auto deadline = started + std::chrono::milliseconds(timeout_ms);
    {
        std::lock_guard<std::mutex> serialise(d.command_mutex);
        std::unique_lock<std::mutex> lock(d.state_mutex);
        // A grip that waited its time for the handle never moves the jaw.
        if (monotonic::now() >= deadline) {
            throw std::runtime_error(grip_timed_out_unsent);
        }
        const std::uint64_t number = d.place(k7::move_frame(target, speed, torque));
        d.judge.begin(number, target, part_min, part_max);
        d.await_echo(lock, number);
    }
    std::unique_lock<std::mutex> lock(d.state_mutex);
    d.changed.wait_until(lock, deadline, [&d] { return d.judge.decided() || !d.error.empty(); });
    if (!d.error.empty()) {
        fill(result, 0, d.status, started, monotonic::now());
        throw std::runtime_error(d.error);
    }
    if (!d.judge.decided()) {
        // Stop the jaw before giving up, unless the verdict came while we took the locks.
        lock.unlock();
        std::lock_guard<std::mutex> serialise(d.command_mutex);
        lock.lock();
        if (!d.judge.decided()) {
            d.judge.end();
            fill(result, 0, d.status, started, monotonic::now());
            stop_jaw(d, lock);
            throw std::runtime_error(grip_timed_out);
        }
    }
    const k7::GripJudge::verdict verdict = d.judge.result();
    d.judge.end();
    fill(result, verdict.outcome, verdict.status, started, verdict.at);
    if (verdict.outcome == 0) {
        throw std::runtime_error(k7::failure::gripper_fault(verdict.status.fault));
    }
}

}  // namespace

extern "C" {

MXK7_API int MXK7_CALL mxk7_grip(mxk7_device* handle, int target, int speed, int torque,
                                 int part_min, int part_max, int timeout_ms,
                                 mxk7_grip_result* result, char* error) {
    const auto started = monotonic::now();
    if (!valid_grip(target, speed, torque, part_min, part_max, timeout_ms)) {
        k7::copy_error(error, invalid_grip_arguments);
        return -1;
    }
    if (result == nullptr || result->size < static_cast<int>(sizeof(mxk7_grip_result))) {
        k7::copy_error(error, invalid_grip_result);
        return -1;
    }
    if (handle == nullptr) {
        k7::copy_error(error, k7::invalid_handle_text);
        return -1;
    }
    try {
        // Waiting for another grip counts against this one's time-out.
        std::unique_lock<k7::bounded_mutex> serialise(
            handle->grip_mutex,
            std::chrono::milliseconds(timeout_ms) - (monotonic::now() - started));
        if (!serialise.owns_lock()) {
            std::lock_guard<std::mutex> lock(handle->state_mutex);
            fill(*result, 0, handle->status, started, monotonic::now());
            k7::copy_error(error, grip_timed_out_unsent);
            return -1;
        }
        {
            std::lock_guard<std::mutex> lock(handle->state_mutex);
            fill(*result, 0, handle->status, started, started);
        }
        try {
            run_grip(*handle, target, speed, torque, part_min, part_max, timeout_ms, *result,
                     started);
        } catch (const std::exception&) {
            // Ended while this grip still has its turn: the next grip's judgement is its own.
            std::lock_guard<std::mutex> lock(handle->state_mutex);
            handle->judge.end();
            throw;
        }
        return 0;
    } catch (const std::exception& e) {
        k7::copy_error(error, e.what());
        return -1;
    }
}

MXK7_API int MXK7_CALL mxk7_holding(mxk7_device* handle, char* error) {
    if (handle == nullptr) {
        k7::copy_error(error, k7::invalid_handle_text);
        return -1;
    }
    std::lock_guard<std::mutex> lock(handle->state_mutex);
    if (const char* why = handle->unusable()) {
        k7::copy_error(error, why);
        return -1;
    }
    return handle->judge.holding() ? 1 : 0;
}

MXK7_API int MXK7_CALL mxk7_stop(mxk7_device* handle, char* error) {
    if (handle == nullptr) {
        k7::copy_error(error, k7::invalid_handle_text);
        return -1;
    }
    try {
        std::lock_guard<std::mutex> serialise(handle->command_mutex);
        std::unique_lock<std::mutex> lock(handle->state_mutex);
        if (const char* why = handle->unusable()) {
            throw std::runtime_error(why);
        }
        // A held part stays squeezed: its command stays in force and the watch goes on.
        if (!handle->judge.holding()) {
            stop_jaw(*handle, lock);
        }
        return 0;
    } catch (const std::exception& e) {
        k7::copy_error(error, e.what());
        return -1;
    }
}

MXK7_API int MXK7_CALL mxk7_set_contact_load(mxk7_device* handle, int per_mille, char* error) {
    if (per_mille < 1 || per_mille > k7::GripJudge::max_contact_load) {
        k7::copy_error(error, invalid_contact_load);
        return -1;
    }
    if (handle == nullptr) {
        k7::copy_error(error, k7::invalid_handle_text);
        return -1;
    }
    std::lock_guard<std::mutex> lock(handle->state_mutex);
    handle->judge.set_settings(
        k7::GripJudge::with_contact_load(handle->judge.current(), per_mille));
    return 0;
}

MXK7_API int MXK7_CALL mxk7_get_grip_settings(mxk7_device* handle, mxk7_grip_settings* settings,
                                              char* error) {
    if (settings == nullptr || settings->size < sizeof(mxk7_grip_settings)) {
        k7::copy_error(error, invalid_settings_record);
        return -1;
    }
    if (handle == nullptr) {
        k7::copy_error(error, k7::invalid_handle_text);
        return -1;
    }
    k7::GripJudge::settings now;
    {
        std::lock_guard<std::mutex> lock(handle->state_mutex);
        now = handle->judge.current();
    }
    // The caller's record may be larger (a newer header); only what we know is written.
    mxk7_grip_settings filled{};
    filled.size = settings->size;
    filled.contact_load = now.contact_load;
    filled.release_load = now.release_load;
    filled.slip_distance = now.slip_distance;
    filled.no_contact_ms = now.no_contact_ms;
    std::memcpy(settings, &filled, sizeof filled);
    return 0;
}

MXK7_API int MXK7_CALL mxk7_set_grip_settings(mxk7_device* handle,
                                              const mxk7_grip_settings* settings, char* error) {
    if (settings == nullptr || settings->size < sizeof(mxk7_grip_settings)) {
        k7::copy_error(error, invalid_settings_record);
        return -1;
    }
    const k7::GripJudge::settings wanted{settings->contact_load, settings->release_load,
                                         settings->slip_distance, settings->no_contact_ms};
    if (!k7::GripJudge::valid(wanted)) {
        k7::copy_error(error, invalid_settings);
        return -1;
    }
    if (handle == nullptr) {
        k7::copy_error(error, k7::invalid_handle_text);
        return -1;
    }
    std::lock_guard<std::mutex> lock(handle->state_mutex);
    handle->judge.set_settings(wanted);
    return 0;
}

}  // extern "C"
