// How the simulated jaw and the part in it behave like real ones: a part that gives under
// the squeeze, a force that builds up, a load that reads with noise, a part that slides
// out, a drive that starts late, a pause on the way and an end stop short of the stroke.
// Each is one option of mxk7_slave_sim; all off by default (the rigid part of old).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace sim {

struct PausePlan {
    std::uint16_t at = 0;  // raw position where a closing drive halts once
    std::uint32_t ms = 0;  // for this long, at rest with a low load
};

struct FaultPlan {
    std::uint32_t after_ms = 0;  // after the jaw met the part
    std::uint8_t code = 0;       // reported from then on
};

struct PartOptions {
    // Compliance: after contact the jaw gives this many raw steps further, evenly over
    // give_ms, reported moving (give_moving) or at rest.
    std::uint16_t give_raw = 0;
    std::uint32_t give_ms = 0;
    bool give_moving = false;
    // The load rises from a fifth of its full value to the full value over this long after
    // contact (on a part or the end stop); 0 = at once.
    std::uint32_t build_up_ms = 0;
    // Every load reading is off by up to this many per mille either way, at random.
    std::uint32_t load_noise = 0;
    // After contact the part slides: the jaw moves on towards its target at this rate,
    // raw steps per second, still pressing.
    double slip_rate = 0.0;
    // A new command reaches the drive this long after it arrives (the echo is at once).
    std::uint32_t drive_latency_ms = 0;
    // The jaw's end stop when closing: an empty jaw presses on it there.
    std::optional<std::uint16_t> stroke_end;
    std::optional<PausePlan> pause;
    std::optional<FaultPlan> fault_after_contact;
};

// One command-line option of the part model. `value` takes the option's argument (and
// throws when there is none). Returns false for an option that is not the part model's;
// throws std::invalid_argument naming the option for a bad value.
bool parse_part_option(const std::string& option, const std::function<std::string()>& value,
                       PartOptions& part);

// The part model's lines of the --help text.
const char* part_usage_text();

}  // namespace sim
