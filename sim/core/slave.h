// One slave of the segment: its controller and the application behind it. Every slave
// runs the AL state machine; the gripper adds its mailbox with the SDO server, its
// process images and the jaw, and carries the configured faults of the AL state machine.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "jaw_model.h"
#include "mailbox.h"
#include "object_dictionary.h"
#include "sdo_server.h"
#include "segment.h"
#include "slave_controller.h"

namespace sim {

namespace al_code {
inline constexpr std::uint16_t none = 0x0000;
inline constexpr std::uint16_t unspecified = 0x0001;
inline constexpr std::uint16_t invalid_state_change = 0x0011;
inline constexpr std::uint16_t unknown_state = 0x0012;
inline constexpr std::uint16_t bootstrap_not_supported = 0x0013;
inline constexpr std::uint16_t invalid_mailbox_configuration = 0x0016;
inline constexpr std::uint16_t sync_manager_watchdog = 0x001B;
inline constexpr std::uint16_t invalid_output_configuration = 0x001D;
inline constexpr std::uint16_t invalid_input_configuration = 0x001E;
}  // namespace al_code

class Slave {
  public:
    // A plain slave, or the gripper with the configuration's objects and faults.
    Slave(const SegmentConfig& config, bool gripper);
    ~Slave();
    Slave(const Slave&) = delete;
    Slave& operator=(const Slave&) = delete;

    SlaveController& controller() { return controller_; }
    const SlaveController& controller() const { return controller_; }
    bool gripper() const { return gripper_ != nullptr; }

    // Reacts to what the master's datagram did (state request, mailbox, outputs).
    void handle_events(std::uint64_t now_us);
    // Timed transitions, watchdog and faults, the jaw, and the input image, up to now_us.
    void advance(std::uint64_t now_us);
    // Power lost and back: the controller and the application as at power-on.
    void power_cycle(const SegmentConfig& config);
    // Gripper only: the object between the jaws is taken away.
    void remove_part();
    // At power-on: as an earlier session left it, in `state` with the error indication and
    // `code`, at its station address (defined with the other diagnosis settings).
    void start_in_error(AlState state, std::uint16_t code, std::uint16_t station);

    AlState state() const { return state_; }
    // When OP was entered, while the slave is in OP.
    std::optional<std::uint64_t> op_since() const;
    const std::vector<std::uint16_t>& al_control_writes() const { return al_control_writes_; }
    // Every new value of AL Status, in order, from the power-on value 0x0001 on.
    const std::vector<std::uint16_t>& al_status_changes() const { return al_status_changes_; }
    unsigned long watchdog_expiries() const { return watchdog_expiries_; }

    // Gripper only (null or empty for a plain slave).
    const ObjectDictionary* dictionary() const;
    JawState jaw() const;
    unsigned long sdo_requests() const;
    unsigned long sdo_aborts() const;
    std::vector<ObjectValue> sdo_downloads() const;
    unsigned long emergencies_sent() const;

  private:
    struct Gripper;

    void power_on();
    void al_control_written(std::uint64_t now_us);
    std::uint16_t check_transition(AlState from, AlState to) const;
    std::uint16_t check_mailbox() const;
    std::uint16_t check_process_data() const;
    void enter(AlState state, std::uint64_t now_us);
    void raise_error(std::uint16_t code);
    void publish();
    void log_status(std::uint16_t status);
    void serve_mailbox(std::uint64_t now_us);
    void refresh_inputs();

    SlaveController controller_;
    std::unique_ptr<Gripper> gripper_;
    AlState state_ = AlState::init;
    bool error_ = false;
    std::uint16_t code_ = al_code::none;
    struct Pending {
        AlState state;
        std::uint64_t due_us;
    };
    std::optional<Pending> pending_;
    // Firmware acts on AL Control this long after the write, on the value it then holds.
    std::uint64_t al_delay_us_ = 0;
    std::optional<std::uint64_t> al_control_due_us_;
    std::uint64_t op_entered_us_ = 0;
    bool left_op_ = false;
    std::vector<std::uint16_t> al_control_writes_;
    std::vector<std::uint16_t> al_status_changes_;
    unsigned long watchdog_expiries_ = 0;
};

}  // namespace sim
