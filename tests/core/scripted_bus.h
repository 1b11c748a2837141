// A k7::Bus whose every exchange is decided by the test, for driving a device handle
// through its life without a gripper.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bus.h"
#include "command_frame.h"
#include "core/jaw_model.h"
#include "core/options.h"
#include "device.h"
#include "ethercat_feedback.h"
#include "mxk7.h"
#include "segment.h"

namespace coretest {

using namespace std::chrono_literals;

// What a test observes of its bus; shared, so it outlives the bus.
class BusProbe {
  public:
    std::atomic<std::uint64_t> exchanges{0};
    std::atomic<int> uploads{0};
    std::atomic<int> uploads_at_activation{-1};
    std::atomic<bool> destroyed{false};

    void record(const k7::command_frame& frame) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            last_frame_ = frame;
        }
        exchanges.fetch_add(1);
        counted_.notify_all();
    }

    k7::command_frame last_frame() {
        std::lock_guard<std::mutex> lock(mutex_);
        return last_frame_;
    }

    // Waits (bounded) until at least count exchanges have started.
    bool wait_for_exchanges(std::uint64_t count, std::chrono::milliseconds limit = 10s) {
        std::unique_lock<std::mutex> lock(mutex_);
        return counted_.wait_for(lock, limit, [&] { return exchanges.load() >= count; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable counted_;
    k7::command_frame last_frame_{};
};

// Holds an exchange until the test lets it go (bounded, so a failing test cannot hang).
class Gate {
  public:
    void pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        opened_.wait_for(lock, 20s, [&] { return open_; });
    }
    void open() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Decides one exchange: cycle counts from 0; fills feedback, returns the result code.
using exchange_script =
    std::function<int(std::uint64_t cycle, const k7::command_frame& frame, mxk7_status& feedback)>;

// Feedback of a gripper that follows every frame at once.
inline mxk7_status echo_of(const k7::command_frame& frame) {
    mxk7_status status{};
    status.command = frame[2];
    status.target = frame[3] | (frame[4] << 8);
    status.position = status.target;
    status.voltage = 120;
    status.temperature = 25;
    return status;
}

inline int echo(std::uint64_t, const k7::command_frame& frame, mxk7_status& feedback) {
    feedback = echo_of(frame);
    return k7::exchange_ok;
}

// A gripper for the scripted bus with the simulator's own jaw model, run on the clock, so
// that the judgement meets the same parts here as over the wire: the same options
// (--obstacle, --compliance, --force-build-up, --load-noise, --slip-rate, --drive-latency,
// --stroke-end, --pause-at, --fault-after-contact, ...), parsed as mxk7_slave_sim parses
// them.
class ScriptedJaw {
  public:
    explicit ScriptedJaw(const std::vector<std::string>& sim_args)
        : jaw_(config(sim_args)), started_(std::chrono::steady_clock::now()) {}

    exchange_script script() {
        return [this](std::uint64_t, const k7::command_frame& frame, mxk7_status& feedback) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (failing_) {
                return int{k7::exchange_invalid};
            }
            const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now() - started_);
            // As the slave does: the jaw up to now, the output image, then the feedback.
            jaw_.advance(static_cast<std::uint64_t>(now.count()), true);
            jaw_.output_image(frame.data(), frame.size(), true);
            k7::feedback_image image{};
            jaw_.feedback(image.data());
            return k7::decode_feedback(image, feedback) ? int{k7::exchange_ok}
                                                        : int{k7::exchange_invalid};
        };
    }

    void take_part_out() {
        std::lock_guard<std::mutex> lock(mutex_);
        jaw_.remove_obstacle();
    }
    // Every exchange fails from now on (a pulled cable).
    void fail() {
        std::lock_guard<std::mutex> lock(mutex_);
        failing_ = true;
    }

  private:
    static sim::SegmentConfig config(const std::vector<std::string>& sim_args) {
        std::vector<std::string> args{"--interface", "scripted"};
        args.insert(args.end(), sim_args.begin(), sim_args.end());
        return sim::parse_options(args).segment;
    }

    std::mutex mutex_;
    sim::JawModel jaw_;
    std::chrono::steady_clock::time_point started_;
    bool failing_ = false;
};

struct BusOptions {
    int period_us = 1000;
    std::string activation_error;  // activate() throws this when not empty
    bool precise_wake = false;
};

class ScriptedBus final : public k7::Bus {
  public:
    ScriptedBus(std::shared_ptr<BusProbe> probe, exchange_script script, BusOptions options)
        : probe_(std::move(probe)), script_(std::move(script)), options_(std::move(options)) {}

    ~ScriptedBus() override { probe_->destroyed.store(true); }

    int exchange(const k7::command_frame& frame, mxk7_status& status) override {
        const std::uint64_t cycle = probe_->exchanges.load();
        probe_->record(frame);
        return script_(cycle, frame, status);
    }

    int upload(unsigned short, unsigned char, unsigned char*, unsigned) override {
        probe_->uploads.fetch_add(1);
        return 0;
    }

    void activate() override {
        probe_->uploads_at_activation.store(probe_->uploads.load());
        if (!options_.activation_error.empty()) {
            throw std::runtime_error(options_.activation_error);
        }
    }

    int period_us() const override { return options_.period_us; }
    bool precise_wake() const override { return options_.precise_wake; }

  private:
    std::shared_ptr<BusProbe> probe_;
    exchange_script script_;
    BusOptions options_;
};

struct HandleCloser {
    void operator()(mxk7_device* handle) const { mxk7_close(handle); }
};
using handle_ptr = std::unique_ptr<mxk7_device, HandleCloser>;

// Opens a handle on a scripted bus through the same steps as mxk7_open.
inline handle_ptr open_scripted(const std::shared_ptr<BusProbe>& probe, exchange_script script,
                                char* error, BusOptions options = {}, bool physical = false) {
    return handle_ptr(k7::open_device(
        [&] { return std::make_unique<ScriptedBus>(probe, std::move(script), options); }, physical,
        error));
}

inline handle_ptr open_simulated(char* error = nullptr) {
    return handle_ptr(mxk7_open(0, 0, nullptr, 1, error));
}

}  // namespace coretest
