// The MX-K7's jaw: follows the commanded target at the commanded speed while the slave
// is operational, grips an object in its way on a closing move (which may fall out),
// and fills the 26-byte feedback image. The part and the drive behave like real ones as
// far as PartOptions ask: the part gives and slides, the force builds up, the load reads
// with noise, the drive starts late, pauses, and stops at its end stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "random.h"
#include "segment.h"

namespace sim {

inline constexpr std::size_t image_length = 26;

class JawModel {
  public:
    explicit JawModel(const SegmentConfig& config);

    // An output image arrived; it is executed only when the slave is operational.
    void output_image(const std::uint8_t* image, std::size_t length, bool operational);
    // Moves the jaw up to now_us; it moves only while running (operational).
    void advance(std::uint64_t now_us, bool running);
    void feedback(std::uint8_t* image) const;
    JawState state() const;
    // Power came back: no command and no grip, the jaw where it stood.
    void power_up();
    // The object between the jaws falls out (or is taken away) for good.
    void remove_obstacle();

  private:
    struct drive_command {
        std::uint16_t target = 0;
        std::uint16_t speed = 0;
        std::uint8_t torque = 0;
        bool torque_limited = false;
        friend bool operator==(const drive_command&, const drive_command&) = default;
    };

    bool moving() const;
    // The torque, in percent, that squeezes a held object.
    int holding_torque() const;
    // Milliseconds since the jaw met what it presses on.
    double pressing_ms() const;
    int load() const;
    void take(const drive_command& command);
    // A closing step from position_ to next: where it ends, meeting a pause or a barrier.
    double close_to(double next, std::uint64_t now_us);

    double position_;
    std::optional<std::uint16_t> obstacle_;
    std::optional<std::uint64_t> obstacle_lost_after_us_;  // after contact
    std::optional<std::uint8_t> fault_during_motion_;
    bool frozen_echo_;
    PartOptions part_;
    Random random_;

    std::uint16_t target_;
    std::uint16_t speed_ = 0;
    std::uint8_t torque_ = 0;
    bool torque_limited_ = false;
    bool gripping_ = false;
    bool on_part_ = false;  // pressing on the part, not on the end stop
    double contact_position_ = 0.0;
    std::uint64_t contact_us_ = 0;
    std::optional<drive_command> pending_;  // a command that has not reached the drive yet
    std::uint64_t pending_due_us_ = 0;
    bool pause_done_ = false;
    std::optional<std::uint64_t> paused_until_us_;
    std::optional<std::uint8_t> fault_after_contact_;
    int noise_ = 0;
    bool running_ = false;
    std::uint8_t echo_code_ = 0xA0;
    std::uint16_t echo_target_;
    bool echo_frozen_ = false;
    std::uint8_t last_command_ = 0;
    std::optional<std::uint64_t> last_us_;
};

}  // namespace sim
