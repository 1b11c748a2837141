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

}  // namespace

JawModel::JawModel(const SegmentConfig& config)
    : position_(std::min<int>(config.position, full_stroke)),
      obstacle_(config.obstacle),
      obstacle_lost_after_us_(
          config.obstacle_lost_after_ms
              ? std::optional<std::uint64_t>(std::uint64_t{*config.obstacle_lost_after_ms} * 1000u)
              : std::nullopt),
      fault_during_motion_(config.fault_during_motion),
      frozen_echo_(config.frozen_echo),
      target_(static_cast<std::uint16_t>(position_)),
      echo_target_(target_) {}

void JawModel::output_image(const std::uint8_t* image, std::size_t length, bool operational) {
    if (length < 8) {
        return;
    }
    last_command_ = image[2];
    const std::uint8_t code = image[2];
    const bool valid = wire::get_u16(image, 0) == command_length &&
                       (code == code_query || code == code_move || code == code_move_torque);
    if (!valid || !operational) {
        return;
    }
    if (code != code_query) {
        target_ = std::min<std::uint16_t>(wire::get_u16(image, 3), full_stroke);
        speed_ = std::min<std::uint16_t>(wire::get_u16(image, 5), max_speed);
        torque_limited_ = code == code_move_torque;
        torque_ = torque_limited_ ? std::min<std::uint8_t>(image[7], 100) : 0;
    }
    if (!echo_frozen_) {
        echo_code_ = code;
        echo_target_ = target_;
        echo_frozen_ = frozen_echo_;
    }
}

void JawModel::advance(std::uint64_t now_us, bool running) {
    const std::uint64_t elapsed = last_us_ && now_us > *last_us_ ? now_us - *last_us_ : 0;
    last_us_ = now_us;
    running_ = running;
    if (gripping_ && obstacle_lost_after_us_ && now_us - contact_us_ >= *obstacle_lost_after_us_) {
        remove_obstacle();
    }
    if (!running || speed_ == 0) {
        return;
    }
    const double step = static_cast<double>(elapsed) * speed_ * raw_per_us_per_speed_unit;
    if (target_ > position_) {
        double next = std::min<double>(position_ + step, target_);
        // An object between the jaws stops a move that closes past it where it stands.
        if (obstacle_ && position_ <= *obstacle_ && next >= *obstacle_ && target_ > *obstacle_) {
            next = *obstacle_;
            if (!gripping_) {
                gripping_ = true;
                contact_us_ = now_us;
            }
        } else {
            gripping_ = false;
        }
        position_ = next;
    } else {
        gripping_ = false;
        position_ = std::max<double>(position_ - step, target_);
    }
}

int JawModel::holding_torque() const {
    return torque_limited_ ? torque_ : own_torque_percent;
}

void JawModel::remove_obstacle() {
    // The part is gone; a jaw that held it closes on to its target from the next advance.
    obstacle_.reset();
    gripping_ = false;
}

bool JawModel::moving() const {
    return running_ && !gripping_ && speed_ > 0 && std::lround(position_) != target_;
}

void JawModel::feedback(std::uint8_t* image) const {
    std::fill(image, image + image_length, std::uint8_t{0});
    const bool in_motion = moving();
    const int position = static_cast<int>(std::lround(position_));
    const int direction = target_ >= position ? 1 : -1;
    const int speed = in_motion ? direction * (speed_ / 10) : 0;  // 0.01 stroke per second
    int current = idle_current_ma;
    int load = 0;
    if (gripping_) {
        current = idle_current_ma + 80 + holding_torque() * 9;
        load = holding_torque() * 10;
    } else if (in_motion) {
        current = moving_current_ma;
        load = moving_load_permille;
    }
    const auto speed12 = static_cast<unsigned>(speed) & 0x0FFF;
    const auto current12 = static_cast<unsigned>(current) & 0x0FFF;
    const unsigned target12 = echo_target_ & 0x0FFFu;
    wire::put_u16(image, 0, command_length);
    image[2] = echo_code_;
    image[3] = in_motion && fault_during_motion_ ? *fault_during_motion_ : 0;
    image[4] = static_cast<std::uint8_t>(position & 0xFF);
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
    state.target = target_;
    state.moving = moving();
    state.last_command = last_command_;
    return state;
}

}  // namespace sim
