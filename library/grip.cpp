// Gripping: mxk7_grip, mxk7_holding, mxk7_stop and mxk7_set_contact_load. The verdict
// itself is the cycle thread's (grip_judge); these functions place the commands and wait
// for what it decided.
#include <chrono>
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
constexpr int max_contact_load = 32767;

constexpr char invalid_grip_arguments[] =
    "target 0..4095, speed 1..5000, torque -1 or 0..100, part window in 0..4095 or -1,-1, "
    "timeout_ms above 0 required";
constexpr char invalid_grip_result[] = "Invalid grip result record";
constexpr char grip_timed_out[] = "Grip timed out; the jaw was stopped";
constexpr char invalid_contact_load[] = "contact load 1..32767 per mille required";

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

// Stops where the newest feedback stands, keeping the speed and torque limit of the
// command being sent. Called with command_mutex and state_mutex held.
void stop_jaw(mxk7_device& d, std::unique_lock<std::mutex>& lock) {
    const k7::command_frame& sent = d.command;
    const int code = sent[k7::frame_offset::code];
    int speed = 0;
    int torque = -1;
    if (code != k7::command_code::query) {
        speed = wire::get_u16(sent.data(), k7::frame_offset::speed);
        if (code == k7::command_code::move_torque) {
            torque = sent[k7::frame_offset::torque];
        }
    }
    const int position = d.status.position;
    d.await_echo(lock, d.place(k7::move_frame(position, speed, torque)));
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
        throw std::runtime_error("Gripper fault " + std::to_string(verdict.status.fault) +
                                 " during the grip");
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
        std::lock_guard<std::mutex> serialise(handle->grip_mutex);
        {
            std::lock_guard<std::mutex> lock(handle->state_mutex);
            fill(*result, 0, handle->status, started, started);
        }
        run_grip(*handle, target, speed, torque, part_min, part_max, timeout_ms, *result, started);
        return 0;
    } catch (const std::exception& e) {
        {
            std::lock_guard<std::mutex> lock(handle->state_mutex);
            handle->judge.end();
        }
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
        stop_jaw(*handle, lock);
        return 0;
    } catch (const std::exception& e) {
        k7::copy_error(error, e.what());
        return -1;
    }
}

MXK7_API int MXK7_CALL mxk7_set_contact_load(mxk7_device* handle, int per_mille, char* error) {
    if (per_mille < 1 || per_mille > max_contact_load) {
        k7::copy_error(error, invalid_contact_load);
        return -1;
    }
    if (handle == nullptr) {
        k7::copy_error(error, k7::invalid_handle_text);
        return -1;
    }
    std::lock_guard<std::mutex> lock(handle->state_mutex);
    handle->judge.set_contact_load(per_mille);
    return 0;
}

}  // extern "C"
