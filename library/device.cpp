// Device handles: the simulated bus, the cycle thread and the eight original exported
// functions other than the adapter listing.
#include "device_handle.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "command_frame.h"
#include "error_text.h"
#include "failure_texts.h"
#include "platform/cycle_wait.h"
#include "platform/library_thread.h"
#include "platform/thread_priority.h"
#include "wire.h"

namespace {

using monotonic = mxk7_device::monotonic;

constexpr int failed_cycles_limit = 3;
// How long the cycle thread tries state_mutex before it gives up for this cycle: far more
// than a caller's copy under it, far less than a cycle.
constexpr auto lock_patience = std::chrono::microseconds(20);
// How soon outcomes that a caller's lock kept back are tried again within the period.
constexpr auto publish_retry = std::chrono::milliseconds(1);
constexpr int info_buffer_size = MXK7_INFO_SIZE;
constexpr int max_raw_position = 4095;
constexpr double full_scale_deg = 37.24225668350351;

constexpr const char* invalid_open_arguments = k7::failure::invalid_open_arguments;
constexpr const char* master_in_use = k7::failure::master_in_use;
constexpr const char* open_timed_out = k7::failure::open_timed_out;
constexpr const char* slave_offline = k7::failure::slave_offline;
constexpr const char* feedback_missing = k7::failure::feedback_missing;
constexpr const char* invalid_read_arguments = k7::failure::invalid_read_arguments;
constexpr const char* invalid_move_arguments = k7::failure::invalid_move_arguments;
constexpr const char* invalid_handle = k7::failure::invalid_handle;
constexpr const char* echo_timed_out = k7::failure::echo_timed_out;

// The physical grippers this process has open: all on one adapter (the master layer is
// one segment), each position once.
struct physical_claims {
    std::mutex mutex;
    std::string adapter;
    std::vector<int> stations;
};
physical_claims physical_master;

void claim_physical(const std::string& adapter, int station) {
    std::lock_guard<std::mutex> hold(physical_master.mutex);
    auto& stations = physical_master.stations;
    if (!stations.empty() &&
        (adapter != physical_master.adapter ||
         std::find(stations.begin(), stations.end(), station) != stations.end())) {
        throw std::runtime_error(master_in_use);
    }
    physical_master.adapter = adapter;
    stations.push_back(station);
}

void release_physical(int station) {
    std::lock_guard<std::mutex> hold(physical_master.mutex);
    auto& stations = physical_master.stations;
    const auto found = std::find(stations.begin(), stations.end(), station);
    if (found != stations.end()) {
        stations.erase(found);
    }
}

// A gripper inside the library: every move completes at once.
class Sim final : public k7::Bus {
  public:
    ~Sim() override = default;

    int exchange(const k7::command_frame& frame, mxk7_status& status) override {
        const int code = wire::get_u8(frame.data(), k7::frame_offset::code);
        if (!k7::is_command_code(code)) {
            return k7::exchange_invalid;
        }
        if (code != k7::command_code::query) {
            held_target = wire::get_u16(frame.data(), k7::frame_offset::position);
        }
        status = mxk7_status{};
        status.command = code;
        status.position = held_target;
        status.target = held_target;
        status.voltage = 120;
        status.temperature = 25;
        return k7::exchange_ok;
    }

    int upload(unsigned short index, unsigned char subindex, unsigned char* buffer,
               unsigned size) override {
        const char* text = nullptr;
        if (index == 0x8000) {
            switch (subindex) {
                case 1:
                    text = "MX-K7-SIM";
                    break;
                case 3:
                    text = "V1.0";
                    break;
                case 4:
                    text = "SIM-0001";
                    break;
                default:
                    break;
            }
        }
        if (text == nullptr || buffer == nullptr) {
            return 0;
        }
        const std::size_t count = std::min<std::size_t>(size, std::strlen(text));
        std::memcpy(buffer, text, count);
        return static_cast<int>(count);
    }

    int period_us() const override { return 1000; }

  private:
    std::uint16_t held_target = 0;
};

}  // namespace

mxk7_device::~mxk7_device() {
    // Teardown: the thread ends before the bus goes, and the physical claim is released
    // only once the bus is fully shut down.
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        request_stop();
    }
    if (worker.joinable()) {
        worker.join();
    }
    if (bus) {
        bus->leave_cycle();  // out of a segment's cycle before the bus goes; else nothing
    }
    bus.reset();
    if (owns_master) {
        release_physical(station);
    }
}

void mxk7_device::request_stop() {
    stop = true;
    pause.request_stop();
    changed.notify_all();
}

void mxk7_device::fail(const char* text) {
    error = text;
    changed.notify_all();
}

std::uint64_t mxk7_device::place(const k7::command_frame& frame) {
    if (const char* why = unusable()) {
        throw std::runtime_error(why);
    }
    const std::uint64_t number = ++sequence;
    command = frame;
    judge.command_replaced(status, monotonic::now());
    return number;
}

void mxk7_device::await_echo(std::unique_lock<std::mutex>& lock, std::uint64_t number) {
    if (!changed.wait_for(lock, timeouts.echo,
                          [this, number] { return echoed == number || !error.empty(); })) {
        // The gripper does not follow the commands any more: stop talking to it.
        error = echo_timed_out;
        request_stop();
    }
    if (!error.empty()) {
        throw std::runtime_error(error);
    }
}

void mxk7_device::cycle_outcomes::push(const outcome& made) {
    if (count_ == items_.size()) {
        first_ = (first_ + 1) % items_.size();
        --count_;
    }
    items_[(first_ + count_) % items_.size()] = made;
    ++count_;
}

std::unique_lock<std::mutex> mxk7_device::try_state_lock() {
    std::unique_lock<std::mutex> lock(state_mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        // A caller on another core lets go within a copy; one that was preempted holding
        // the lock does not, and is not waited for.
        const auto give_up = monotonic::now() + lock_patience;
        while (!lock.try_lock() && monotonic::now() < give_up) {
        }
    }
    return lock;
}

void mxk7_device::publish(cycle_outcomes& made) {
    if (made.empty()) {
        return;
    }
    made.drain([this](const cycle_outcomes::outcome& o) {
        if (!o.valid) {
            return;
        }
        last_feedback = o.at;
        ready = true;
        status = o.feedback;
        if (o.echo) {
            echoed = o.number;
        }
        judge.observe(o.feedback, o.number, o.echo, o.at);
    });
    changed.notify_all();
}

void mxk7_device::publish_pending() {
    publish(cycle_made);
    if (cycle_fatal != nullptr) {
        fail(cycle_fatal);
        cycle_ended = true;
    }
}

bool mxk7_device::cycle_frame(k7::command_frame& frame) {
    if (cycle_ended || stop.load()) {
        return false;
    }
    if (std::unique_lock<std::mutex> lock = try_state_lock(); lock.owns_lock()) {
        publish_pending();
        if (cycle_ended) {
            return false;
        }
        cycle_sent = command;
        cycle_number = sequence;
    }
    if (cycle_fatal != nullptr) {
        return false;  // failed: no exchange any more, the text waits for the lock
    }
    frame = cycle_sent;
    return true;
}

void mxk7_device::cycle_result(int rc, const mxk7_status& feedback) {
    cycle_outcomes::outcome outcome;
    outcome.valid = rc == k7::exchange_ok;
    outcome.number = cycle_number;
    outcome.at = monotonic::now();
    if (outcome.valid) {
        outcome.feedback = feedback;
        outcome.echo = k7::is_echo(cycle_sent, feedback);
        cycle_had_feedback = true;
        cycle_failures = 0;
    }
    cycle_made.push(outcome);
    // Failures before the first valid feedback are bounded by the open time-out.
    if (!outcome.valid && cycle_had_feedback) {
        if (rc == k7::exchange_offline) {
            cycle_fatal = slave_offline;
        } else if (++cycle_failures >= failed_cycles_limit) {
            cycle_fatal = feedback_missing;
        }
    }
    if (std::unique_lock<std::mutex> lock = try_state_lock(); lock.owns_lock()) {
        publish_pending();
        // A caller's sticky error (an echo that never came) ends the cycle too.
        if (!outcome.valid && cycle_had_feedback && !error.empty()) {
            cycle_ended = true;
        }
    }
}

void mxk7_device::cycle() {
    k7::name_cycle_thread();
    // A physical gripper sees every late cycle on the wire; a simulated one does not.
    if (owns_master) {
        k7::raise_cycle_thread_priority();
    }
    try {
        const auto period = std::chrono::nanoseconds(static_cast<std::int64_t>(bus->period_us()) *
                                                     std::int64_t{1000});
        const k7::wake_kind wake =
            bus->precise_wake() ? k7::wake_kind::precise : k7::wake_kind::plain;
        auto next = monotonic::now();
        for (;;) {
            k7::command_frame frame;
            if (cycle_frame(frame)) {
                mxk7_status feedback{};
                const int rc = bus->exchange(frame, feedback);
                cycle_result(rc, feedback);
            }
            if (cycle_fatal != nullptr && !cycle_ended) {
                // The thread ends here, so it may wait for the lock now.
                std::lock_guard<std::mutex> lock(state_mutex);
                publish_pending();
            }
            if (cycle_ended || stop.load()) {
                return;
            }

            // A fixed schedule keeps the mean rate; an overrun drops the missed cycles
            // instead of running them back to back.
            next += period;
            const auto now = monotonic::now();
            if (now > next) {
                next = now + period;
            }
            // Outcomes a caller's lock kept back go out as soon as it lets go, not a
            // period later: with a long period the first feedback would wait for it.
            while (!cycle_made.empty() && !stop.load() && monotonic::now() + publish_retry < next) {
                pause.until(monotonic::now() + publish_retry, wake);
                if (std::unique_lock<std::mutex> lock = try_state_lock(); lock.owns_lock()) {
                    publish_pending();
                }
            }
            if (cycle_ended) {
                return;
            }
            // A stop request ends the wait at once; the loop's first step then sees it.
            pause.until(next, wake);
        }
    } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lock(state_mutex);
        cycle_ended = true;
        fail(e.what());
    }
}

namespace k7 {

std::unique_ptr<Bus> make_simulated_bus() {
    return std::make_unique<Sim>();
}

mxk7_device* open_device(const bus_factory& make_bus, bool physical, char* error,
                         const device_timeouts& timeouts, const char* adapter, int station) {
    try {
        auto device = std::make_unique<mxk7_device>();
        device->timeouts = timeouts;
        if (physical) {
            claim_physical(adapter != nullptr ? adapter : "", station);
            device->owns_master = true;
            device->station = station;
        }
        device->bus = make_bus();
        device_identity identity = device->bus->identity();
        device->serial = std::move(identity.serial);
        device->version = std::move(identity.version);
        device->bus->activate();
        // A gripper on a segment is exchanged by the segment's one cycle thread.
        if (!device->bus->join_cycle(*device)) {
            device->worker = k7::start_library_thread([raw = device.get()] { raw->cycle(); });
        }

        std::unique_lock<std::mutex> lock(device->state_mutex);
        mxk7_device& d = *device;
        if (!d.changed.wait_for(lock, d.timeouts.open,
                                [&d] { return d.ready || !d.error.empty(); })) {
            throw std::runtime_error(open_timed_out);
        }
        if (!d.error.empty()) {
            throw std::runtime_error(d.error);
        }
        lock.unlock();
        return device.release();
    } catch (const std::exception& e) {
        // The handle (if any) has been torn down by now: the unique_ptr unwound first.
        copy_error(error, e.what());
        return nullptr;
    }
}

}  // namespace k7

extern "C" {

MXK7_API mxk7_device* MXK7_CALL mxk7_open(int master, int station, const char* adapter, int dry_run,
                                          char* error) {
    if (master < 0 || (dry_run != 0 && dry_run != 1) || static_cast<unsigned>(station) > 65534u) {
        k7::copy_error(error, invalid_open_arguments);
        return nullptr;
    }
    if (dry_run == 1) {
        return k7::open_device(k7::make_simulated_bus, false, error);
    }
    return k7::open_device([&] { return k7::open_bus(master, station, adapter); }, true, error, {},
                           adapter, station);
}

MXK7_API void MXK7_CALL mxk7_close(mxk7_device* handle) {
    delete handle;
}

MXK7_API int MXK7_CALL mxk7_read(mxk7_device* handle, mxk7_status* status, char* error) {
    if (handle == nullptr || status == nullptr) {
        k7::copy_error(error, invalid_read_arguments);
        return -1;
    }
    std::lock_guard<std::mutex> lock(handle->state_mutex);
    if (const char* why = handle->unusable()) {
        k7::copy_error(error, why);
        return -1;
    }
    *status = handle->status;
    return 0;
}

MXK7_API void MXK7_CALL mxk7_info(mxk7_device* handle, char* serial, char* version) {
    // Both strings are fixed once mxk7_open has returned, so no lock is needed.
    k7::copy_text(serial, info_buffer_size, handle != nullptr ? handle->serial.c_str() : "");
    k7::copy_text(version, info_buffer_size, handle != nullptr ? handle->version.c_str() : "");
}

MXK7_API int MXK7_CALL mxk7_move(mxk7_device* handle, int position, int speed, int torque,
                                 char* error) {
    // Compared as unsigned, so every negative value fails except torque -1.
    if (static_cast<unsigned>(position) > static_cast<unsigned>(max_raw_position) ||
        static_cast<unsigned>(torque) + 1u > 101u || static_cast<unsigned>(speed) > 5000u) {
        k7::copy_error(error, invalid_move_arguments);
        return -1;
    }
    if (handle == nullptr) {
        k7::copy_error(error, invalid_handle);
        return -1;
    }
    try {
        std::lock_guard<std::mutex> serialise(handle->command_mutex);
        std::unique_lock<std::mutex> lock(handle->state_mutex);
        handle->await_echo(lock, handle->place(k7::move_frame(position, speed, torque)));
        return 0;
    } catch (const std::exception& e) {
        k7::copy_error(error, e.what());
        return -1;
    }
}

MXK7_API double MXK7_CALL mxk7_angle(int raw) {
    if (static_cast<unsigned>(raw) > static_cast<unsigned>(max_raw_position)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return raw * full_scale_deg / max_raw_position;
}

MXK7_API int MXK7_CALL mxk7_position(double degrees) {
    if (std::isnan(degrees) || degrees < 0.0 || degrees > full_scale_deg) {
        return -1;
    }
    // std::lround rounds halves away from zero.
    return static_cast<int>(std::lround(degrees * max_raw_position / full_scale_deg));
}

}  // extern "C"
