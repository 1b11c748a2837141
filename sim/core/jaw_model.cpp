/*
 * Simulates a gripper jaw whose position runs from 0 to 4095 and grows on closing. output_image
 * turns a command frame into a drive command, advance moves the jaw by the time since its previous
 * call, and feedback packs the result without changing anything. The model's only clock is the
 * time last given to advance: command latency, pauses, the age of a contact and the force ramp all
 * depend on it. close_to starts a grip, which ends when the target drops back to the contact
 * position, the held part is removed or power returns.
 */
#include "jaw_model.h"

#include <algorithm>
#include <cmath>

#include "wire.h"

namespace sim {

namespace {

constexpr int full_stroke = 4095;
constexpr std::uint16_t max_speed = 5000;
constexpr std::uint8_t code_query = 0xA0;
constexpr std::uint8_t code_move = 0xA1;
constexpr std::uint8_t code_move_torque = 0xAA;
// Required in the first two bytes of a command frame, and written to the same place in the
// feedback.
constexpr std::uint16_t command_length = 24;
// Speed is in 0.001 of the full stroke per second: raw positions per microsecond.
constexpr double raw_per_us_per_speed_unit = full_stroke / 1000.0 / 1e6;

// Electrical readings the jaw reports, in the feedback's units.
constexpr int idle_current_ma = 20;
constexpr int moving_current_ma = 150;
constexpr int moving_load_permille = 30;
constexpr std::uint8_t supply_decivolt = 240;
constexpr std::uint8_t temperature_celsius = 31;

// Holding an object: a plain move squeezes with the gripper's own torque setting, the
// middle of the range; the load is proportional to the torque that presses.
constexpr int own_torque_percent = 50;
// A force that builds up starts from this part of its full value.
constexpr double build_up_start = 0.2;

}  // namespace

// target_ and echo_target_ are initialized from members declared before them, so the declaration
// order in the class matters. The jaw starts at its own target and therefore stands still.
JawModel::JawModel(const SegmentConfig& config)
    : position_(std::min<int>(config.position, full_stroke)),
      obstacle_(config.obstacle),
      obstacle_lost_after_us_(
          config.obstacle_lost_after_ms
              ? std::optional<std::uint64_t>(std::uint64_t{*config.obstacle_lost_after_ms} * 1000u)
              : std::nullopt),
      fault_during_motion_(config.fault_during_motion),
      frozen_echo_(config.frozen_echo),
      part_(config.part),
      random_(config.seed),
      target_(static_cast<std::uint16_t>(position_)),
      echo_target_(target_) {}

void JawModel::output_image(const std::uint8_t* image, std::size_t length, bool operational) {
    if (length < 8) {
        return;
    }
    // Recorded before the checks below, so state() also shows a command that was not executed.
    last_command_ = image[2];
    const std::uint8_t code = image[2];
    const bool valid = wire::get_u16(image, 0) == command_length &&
                       (code == code_query || code == code_move || code == code_move_torque);
    if (!valid || !operational) {
        return;
    }
    if (code != code_query) {
        drive_command command;
        command.target = std::min<std::uint16_t>(wire::get_u16(image, 3), full_stroke);
        command.speed = std::min<std::uint16_t>(wire::get_u16(image, 5), max_speed);
        command.torque_limited = code == code_move_torque;
        // A plain move stores torque 0 whatever byte 7 holds; otherwise a change in that byte
        // would make the comparison below see a new command.
        command.torque = command.torque_limited ? std::min<std::uint8_t>(image[7], 100) : 0;
        const drive_command driven{target_, speed_, torque_, torque_limited_};
        // Compared with what the drive follows now: going back to that command cancels a different
        // one still waiting, with no latency.
        if (part_.drive_latency_ms == 0 || command == driven) {
            pending_.reset();
            take(command);
        } else if (!pending_ || !(*pending_ == command)) {
            // The frame is sent every cycle: only a change is a new command.
            pending_ = command;
            // This function is not given the time, so the latency counts from the last advance: 50
            // ms after an advance at 2000 us falls due at 52000 us.
            pending_due_us_ = last_us_.value_or(0) + std::uint64_t{part_.drive_latency_ms} * 1000u;
        }
    }
    // A move is echoed at once, even while the drive has yet to take it. With frozen_echo_ the
    // first accepted frame, which may be a query, fixes the echo until power_up.
    if (!echo_frozen_) {
        echo_code_ = code;
        echo_target_ = code == code_query ? target_ : (pending_ ? pending_->target : target_);
        echo_frozen_ = frozen_echo_;
    }
}

void JawModel::take(const drive_command& command) {
    target_ = command.target;
    speed_ = command.speed;
    torque_ = command.torque;
    torque_limited_ = command.torque_limited;
}

double JawModel::pressing_ms() const {
    const std::uint64_t now = last_us_.value_or(contact_us_);
    return now > contact_us_ ? static_cast<double>(now - contact_us_) / 1000.0 : 0.0;
}

double JawModel::close_to(double next, std::uint64_t now_us) {
    // The pause happens once in the model's life. It is tested before the barriers and ends the
    // step at the pause position; a barrier further on is met by a later step.
    if (part_.pause && !pause_done_ && position_ <= part_.pause->at && next >= part_.pause->at &&
        target_ > part_.pause->at) {
        pause_done_ = true;
        paused_until_us_ = now_us + std::uint64_t{part_.pause->ms} * 1000u;
        return part_.pause->at;
    }
    // What a closing jaw meets first: the part, else its end stop.
    std::optional<double> barrier;
    // A target exactly at the barrier does not grip, since nothing would press. A jaw already
    // resting on the barrier does grip once the target lies beyond it.
    if (obstacle_ && position_ <= *obstacle_ && next >= *obstacle_ && target_ > *obstacle_) {
        barrier = *obstacle_;
        on_part_ = true;
    } else if (part_.stroke_end && position_ <= *part_.stroke_end && next >= *part_.stroke_end &&
               target_ > *part_.stroke_end) {
        barrier = *part_.stroke_end;
        on_part_ = false;
    }
    if (!barrier) {
        return next;
    }
    gripping_ = true;
    contact_us_ = now_us;
    contact_position_ = *barrier;
    return *barrier;
}

void JawModel::advance(std::uint64_t now_us, bool running) {
    // Must be computed before last_us_ is overwritten. The first call, or a time that does not go
    // forward, gives 0 and hence no movement.
    const std::uint64_t elapsed = last_us_ && now_us > *last_us_ ? now_us - *last_us_ : 0;
    last_us_ = now_us;
    running_ = running;
    if (pending_ && now_us >= pending_due_us_) {
        take(*pending_);
        pending_.reset();
    }
    // Drawn once per advance, so repeated feedback between two advances reports the same load.
    if (part_.load_noise > 0) {
        const double spread = (random_.uniform() * 2.0 - 1.0) * part_.load_noise;
        noise_ = static_cast<int>(std::lround(spread));
    }
    // Latency, loss of the part and the contact fault run on even while the slave is not
    // operational. If loss and fault fall due in the same advance, the loss comes first and ends
    // the grip, so the fault is not raised.
    if (gripping_ && on_part_ && obstacle_lost_after_us_ &&
        now_us - contact_us_ >= *obstacle_lost_after_us_) {
        remove_obstacle();
    }
    if (gripping_ && on_part_ && part_.fault_after_contact && !fault_after_contact_ &&
        now_us - contact_us_ >= std::uint64_t{part_.fault_after_contact->after_ms} * 1000u) {
        fault_after_contact_ = part_.fault_after_contact->code;
    }
    if (!running) {
        return;
    }
    if (gripping_) {
        const bool still_there = on_part_ ? obstacle_.has_value() : part_.stroke_end.has_value();
        if (still_there && target_ > contact_position_) {
            // Pressing on: a soft part gives, a sliding one lets the jaw move on.
            double further = 0.0;
            if (on_part_) {
                const double ms = pressing_ms();
                if (part_.give_raw > 0) {
                    const double share =
                        part_.give_ms > 0 ? std::min(1.0, ms / part_.give_ms) : 1.0;
                    further += part_.give_raw * share;
                }
                further += part_.slip_rate * ms / 1000.0;
            }
            // Recomputed from the contact position each time, not added up. With contact at 2000,
            // give_raw 100, give_ms 200 and slip_rate 40, after 50 ms the jaw stands at 2000 + 25
            // + 2 = 2027, or at the target if that is lower.
            position_ = std::min<double>(target_, contact_position_ + further);
            return;
        }
        // The target was withdrawn or the barrier is gone; the jaw can move again within this same
        // advance.
        gripping_ = false;
    }
    if (paused_until_us_) {
        if (now_us < *paused_until_us_) {
            return;
        }
        paused_until_us_.reset();
    }
    // Without this, a step of length zero could still reach close_to and grip a barrier the jaw
    // merely rests on.
    if (speed_ == 0) {
        return;
    }
    // At speed 1000 an advance of 1000 us gives 4.095 positions; position_ is a double so that
    // such fractions are not lost between short cycles.
    const double step = static_cast<double>(elapsed) * speed_ * raw_per_us_per_speed_unit;
    if (target_ > position_) {
        position_ = close_to(std::min<double>(position_ + step, target_), now_us);
    } else {
        position_ = std::max<double>(position_ - step, target_);
    }
}

int JawModel::holding_torque() const {
    return torque_limited_ ? torque_ : own_torque_percent;
}

void JawModel::remove_obstacle() {
    // The part is gone; a jaw that held it closes on to its target from the next advance.
    obstacle_.reset();
    // A grip on the end stop is not affected by losing the part. on_part_ keeps its value, which
    // counts only while gripping_ is set.
    if (on_part_) {
        gripping_ = false;
    }
}

bool JawModel::moving() const {
    if (gripping_) {
        // A soft part reported as moving while it gives.
        return running_ && on_part_ && part_.give_moving && part_.give_raw > 0 &&
               pressing_ms() < part_.give_ms;
    }
    // Compares the rounded position, the one that is reported, so the jaw counts as arrived once
    // it rounds to the target.
    return running_ && !paused_until_us_ && speed_ > 0 && std::lround(position_) != target_;
}

int JawModel::load() const {
    int load = 0;
    if (gripping_) {
        // Percent to permille. Torque 50 gives 500; with build_up_ms 100 the load starts at 100
        // and reaches 500 * 0.6 = 300 after 50 ms.
        const int full = holding_torque() * 10;
        const double share =
            part_.build_up_ms > 0
                ? build_up_start +
                      (1.0 - build_up_start) * std::min(1.0, pressing_ms() / part_.build_up_ms)
                : 1.0;
        load = static_cast<int>(std::lround(full * share));
    } else if (moving() || paused_until_us_) {
        // A paused jaw reports this load too, although moving() is false and its current reads
        // idle.
        load = moving_load_permille;
    }
    return load + noise_;
}

// The caller's buffer must hold image_length bytes, as all of them are cleared first.
void JawModel::feedback(std::uint8_t* image) const {
    std::fill(image, image + image_length, std::uint8_t{0});
    const bool in_motion = moving();
    const int position = static_cast<int>(std::lround(position_));
    const int direction = target_ >= position ? 1 : -1;
    const int speed = in_motion ? direction * (speed_ / 10) : 0;  // 0.01 stroke per second
    int current = idle_current_ma;
    if (gripping_) {
        // At the plain move's 50 percent this is 20 + 80 + 450 = 550 mA; at 100 percent it is 1000
        // mA, which still fits the 12-bit field.
        current = idle_current_ma + 80 + holding_torque() * 9;
    } else if (in_motion) {
        current = moving_current_ma;
    }
    const int load = this->load();
    // Masking keeps a negative speed as 12-bit two's complement: -100 becomes 0xF9C.
    const auto speed12 = static_cast<unsigned>(speed) & 0x0FFF;
    const auto current12 = static_cast<unsigned>(current) & 0x0FFF;
    const unsigned target12 = echo_target_ & 0x0FFFu;
    wire::put_u16(image, 0, command_length);
    image[2] = echo_code_;
    // The contact fault takes precedence and stays until power_up; the motion fault shows only
    // while the jaw moves.
    image[3] = fault_after_contact_                ? *fault_after_contact_
               : in_motion && fault_during_motion_ ? *fault_during_motion_
                                                   : 0;
    image[4] = static_cast<std::uint8_t>(position & 0xFF);
    // Two 12-bit values share three bytes: position 1500 (0x5DC) and speed 100 (0x064) give 0xDC,
    // 0x45, 0x06. Current and target are packed likewise in bytes 7 to 9.
    image[5] = static_cast<std::uint8_t>(((position >> 8) & 0x0F) | ((speed12 & 0x0F) << 4));
    image[6] = static_cast<std::uint8_t>(speed12 >> 4);
    image[7] = static_cast<std::uint8_t>(current12 & 0xFF);
    image[8] = static_cast<std::uint8_t>(((current12 >> 8) & 0x0F) | ((target12 & 0x0F) << 4));
    image[9] = static_cast<std::uint8_t>(target12 >> 4);
    wire::put_u16(image, 10, static_cast<std::uint16_t>(static_cast<std::int16_t>(load)));
    image[12] = supply_decivolt;
    image[13] = temperature_celsius;
    image[14] = in_motion ? 1 : 0;
}

void JawModel::power_up() {
    pending_.reset();
    paused_until_us_.reset();
    fault_after_contact_.reset();
    // Taking the present position as target keeps the jaw still until a new move arrives. A lost
    // obstacle stays lost and a pause already made is not repeated.
    target_ = static_cast<std::uint16_t>(std::lround(position_));
    speed_ = 0;
    torque_ = 0;
    torque_limited_ = false;
    gripping_ = false;
    echo_code_ = code_query;
    echo_target_ = target_;
    echo_frozen_ = false;
}

JawState JawModel::state() const {
    JawState state;
    state.position = static_cast<int>(std::lround(position_));
    // This is the target the drive follows; a command still waiting out its latency shows only in
    // the echo.
    state.target = target_;
    state.moving = moving();
    state.last_command = last_command_;
    return state;
}

}  // namespace sim
