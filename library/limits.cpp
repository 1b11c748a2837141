// The facts a binding would otherwise copy: the arguments' ranges and a handle's cycle.
#include <cstddef>
#include <cstring>

#include "device.h"
#include "device_handle.h"
#include "error_text.h"
#include "failure_texts.h"
#include "grip_judge.h"
#include "mxk7.h"

namespace {

// The record of the first version; later versions only grow at its end.
constexpr unsigned first_limits_size = offsetof(mxk7_limits, echo_timeout_ms) + sizeof(int);

mxk7_limits current_limits() {
    const k7::device_timeouts timeouts;
    mxk7_limits limits{};
    limits.size = sizeof(mxk7_limits);
    limits.max_position = 4095;
    limits.max_speed = 5000;
    limits.min_grip_speed = 1;
    limits.max_torque = 100;
    limits.max_station = 65534;
    limits.max_contact_load = 32767;
    limits.full_scale_degrees = 37.24225668350351;
    limits.stale_feedback_ms = static_cast<int>(timeouts.stale.count());
    limits.open_timeout_ms = static_cast<int>(timeouts.open.count());
    limits.echo_timeout_ms = static_cast<int>(timeouts.echo.count());
    limits.max_no_contact_ms = k7::GripJudge::max_no_contact_ms;
    return limits;
}

}  // namespace

extern "C" {

MXK7_API int MXK7_CALL mxk7_get_limits(mxk7_limits* limits, char* error) {
    if (limits == nullptr || limits->size < first_limits_size) {
        k7::copy_error(error, k7::failure::invalid_limits_record);
        return -1;
    }
    const unsigned wanted = limits->size;
    const mxk7_limits current = current_limits();
    // A newer caller's larger record keeps its size and the fields this library lacks.
    std::memcpy(limits, &current, wanted < sizeof current ? wanted : sizeof current);
    limits->size = wanted;
    return 0;
}

MXK7_API int MXK7_CALL mxk7_cycle_period_us(mxk7_device* handle, char* error) {
    if (handle == nullptr) {
        k7::copy_error(error, k7::failure::invalid_handle);
        return -1;
    }
    // Fixed by the bus for the handle's whole life.
    return handle->bus->period_us();
}

}  // extern "C"
