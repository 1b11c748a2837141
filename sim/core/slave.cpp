/*
 * Simulates one slave: its application-layer state machine and, if it has a gripper, the mailbox,
 * the object dictionary and the jaw behind it. handle_events() reacts to what a frame has written
 * into the controller's memory, while advance() carries out what depends on time. Requests for a
 * state pass through al_control_written() and check_transition() before enter() makes the change;
 * faults that arise in OP call enter() directly. State, error flag and error code belong together
 * and reach the master only through publish(). Without a gripper just the state machine runs, with
 * fewer checks.
 */
#include "slave.h"

#include <algorithm>
#include <array>

#include "registers.h"

namespace sim {

namespace {

constexpr int mailbox_out = 0;  // master to slave
constexpr int mailbox_in = 1;   // slave to master
constexpr int outputs_sm = 2;
constexpr int inputs_sm = 3;

// The two preset mailboxes lie back to back: 0x1000 plus 0x80 is 0x1080, where the second begins.
// Ranges are half-open, so they do not count as overlapping.
constexpr std::uint16_t mailbox_start_out = 0x1000;
constexpr std::uint16_t mailbox_start_in = 0x1080;
constexpr std::uint16_t mailbox_size = 0x0080;
constexpr std::uint8_t mailbox_control_out = 0x26;
constexpr std::uint8_t mailbox_control_in = 0x22;
constexpr std::uint16_t min_mailbox_size = 16;  // an SDO request with its headers
constexpr std::uint16_t max_mailbox_size = 1486;
constexpr std::uint32_t address_space = 0x10000;
// INIT without an error. It is also what log_status() compares with while the log is still empty.
constexpr std::uint16_t power_on_status = 0x0001;
// A master that toggles states without end must not make the log grow without bound.
constexpr std::size_t status_log_limit = 1000;

bool known_state(int value) {
    return value == 1 || value == 2 || value == 3 || value == 4 || value == 8;
}

// Half-open: end is the first address after the range. 32 bits are needed because a range may end
// at 0x10000 or beyond.
struct Range {
    std::uint32_t first;
    std::uint32_t end;
    bool overlaps(const Range& other) const { return first < other.end && other.first < end; }
};

// A buffered SyncManager occupies three buffers of its length.
Range occupied(const SyncManagerView& view) {
    // A buffered area at 0x1100 with length 0x20 thus reaches up to 0x1160, whereas a mailbox of
    // the same length ends at 0x1120.
    const std::uint32_t size = view.mailbox() ? view.length : 3u * view.length;
    return Range{view.start, static_cast<std::uint32_t>(view.start) + size};
}

bool placed_in_ram(const SyncManagerView& view) {
    const Range range = occupied(view);
    return view.start >= reg::process_ram && range.end <= address_space;
}

// The master sets start and length: a buffer is used only where it fits the memory.
bool within_memory(const SyncManagerView& view) {
    // Looks at a single buffer only, since this guards the direct reads of length bytes from
    // start. The stricter placed_in_ram() decides whether a configuration is accepted.
    return view.enabled && static_cast<std::uint32_t>(view.start) + view.length <= address_space;
}

void preset_mailbox(SlaveController& controller, int sm, std::uint16_t start,
                    std::uint8_t control) {
    controller.set16(reg::sm_register(sm, reg::sm_start), start);
    controller.set16(reg::sm_register(sm, reg::sm_length), mailbox_size);
    controller.set8(reg::sm_register(sm, reg::sm_control), control);
    controller.set8(reg::sm_register(sm, reg::sm_activate), reg::sm_enable);
}

}  // namespace

// What the slave has beyond the bare controller. The dictionary must stay declared before the SDO
// server, and that before the mailbox, because members are constructed in this order and each is
// handed the one before.
struct Slave::Gripper {
    explicit Gripper(const SegmentConfig& config)
        : dictionary(config),
          sdo(dictionary),
          mailbox(sdo, config),
          jaw(config),
          refuse(config.refuse),
          delays(config.state_delays),
          preop_error(config.preop_error),
          leave_op_after_ms(config.leave_op_after_ms),
          leave_op_error(config.leave_op_error),
          mailbox_sm(config.mailbox_sm) {}

    ObjectDictionary dictionary;
    SdoServer sdo;
    Mailbox mailbox;
    JawModel jaw;
    std::vector<AlState> refuse;
    std::vector<StateDelay> delays;
    bool preop_error;
    std::optional<std::uint32_t> leave_op_after_ms;
    bool leave_op_error;
    // The application's memory as at power-on; the counters of what was served go on.
    void power_up(const SegmentConfig& config) {
        // Assigned in place, so a pointer obtained earlier from Slave::dictionary() stays valid
        // across a power cycle.
        dictionary = ObjectDictionary(config);
        sdo.reset();
        mailbox.power_up();
        jaw.power_up();
        message.clear();
        inputs.fill(0);
    }

    MailboxPreset mailbox_sm;
    std::vector<std::uint8_t> message;
    std::array<std::uint8_t, image_length> inputs{};
};

// A slave without a gripper leaves gripper_ null, which the other methods test before they use it.
Slave::Slave(const SegmentConfig& config, bool gripper) {
    if (!gripper) {
        return;
    }
    gripper_ = std::make_unique<Gripper>(config);
    al_delay_us_ = std::uint64_t{config.al_delay_ms} * 1000;
    power_on();
}

// Needs a gripper; both callers make sure of that. The preset "empty" writes neither mailbox,
// "eeprom" writes both, and any other preset writes only the one from master to slave.
void Slave::power_on() {
    if (gripper_->mailbox_sm != MailboxPreset::empty) {
        preset_mailbox(controller_, mailbox_out, mailbox_start_out, mailbox_control_out);
    }
    if (gripper_->mailbox_sm == MailboxPreset::eeprom) {
        preset_mailbox(controller_, mailbox_in, mailbox_start_in, mailbox_control_in);
    }
    // In INIT the application keeps every SyncManager switched off.
    for (int sm = 0; sm <= inputs_sm; ++sm) {
        // enter() lifts this again, for the mailboxes on leaving INIT and for the process data
        // from SAFEOP on.
        controller_.set_sync_manager_deactivated(sm, true);
    }
}

// Resets the running state but keeps the records: the AL Control writes, the status log and the
// count of watchdog expiries continue. The controller must be replaced before power_on(), which
// writes the presets into the new one.
void Slave::power_cycle(const SegmentConfig& config) {
    controller_ = SlaveController();
    state_ = AlState::init;
    error_ = false;
    code_ = al_code::none;
    pending_.reset();
    al_control_due_us_.reset();
    op_entered_us_ = 0;
    left_op_ = false;
    log_status(power_on_status);
    if (gripper_) {
        gripper_->power_up(config);
        power_on();
    }
}

void Slave::remove_part() {
    if (gripper_) {
        gripper_->jaw.remove_obstacle();
    }
}

// Defined here, where Gripper is complete, because the unique_ptr must be able to delete it.
Slave::~Slave() = default;

std::optional<std::uint64_t> Slave::op_since() const {
    if (state_ != AlState::op) {
        return std::nullopt;
    }
    return op_entered_us_;
}

const ObjectDictionary* Slave::dictionary() const {
    return gripper_ ? &gripper_->dictionary : nullptr;
}

JawState Slave::jaw() const {
    return gripper_ ? gripper_->jaw.state() : JawState{};
}

unsigned long Slave::sdo_requests() const {
    return gripper_ ? gripper_->sdo.requests() : 0;
}

unsigned long Slave::sdo_aborts() const {
    return gripper_ ? gripper_->sdo.aborts() : 0;
}

std::vector<ObjectValue> Slave::sdo_downloads() const {
    return gripper_ ? gripper_->sdo.downloads() : std::vector<ObjectValue>{};
}

unsigned long Slave::emergencies_sent() const {
    return gripper_ ? gripper_->mailbox.emergencies_sent() : 0;
}

// AL Control comes first, so a mailbox message or output image handled in the same call already
// meets the new state.
void Slave::handle_events(std::uint64_t now_us) {
    const unsigned events = controller_.take_events();
    if ((events & event_al_control) != 0) {
        al_control_writes_.push_back(controller_.get16(reg::al_control));
        if (al_delay_us_ == 0) {
            al_control_written(now_us);
        } else if (!al_control_due_us_) {
            // Until then AL Status shows the old state and the old error indication; a
            // second write meanwhile only changes what the firmware will find.
            al_control_due_us_ = now_us + al_delay_us_;
        }
    }
    if (!gripper_) {
        return;
    }
    if ((events & event_mailbox_received) != 0 && controller_.mailbox_full(mailbox_out) &&
        within_memory(controller_.sync_manager(mailbox_out))) {
        const SyncManagerView out = controller_.sync_manager(mailbox_out);
        const SyncManagerView in = controller_.sync_manager(mailbox_in);
        const std::uint8_t* start = controller_.at(out.start);
        // Copied before the mailbox is marked as taken, so that receive() works on data that later
        // writes to the controller's memory cannot change.
        gripper_->message.assign(start, start + out.length);
        controller_.mailbox_taken(mailbox_out);
        gripper_->mailbox.receive(gripper_->message.data(), out.length, in.length, state_, now_us);
    }
    if ((events & event_repeat_request) != 0) {
        const int sm = controller_.repeat_requested();
        const std::vector<std::uint8_t>& last = gripper_->mailbox.last_reply();
        // The last reply is posted again only into an empty mailbox, as otherwise it would replace
        // one that the master has not read yet.
        if (sm == mailbox_in && !last.empty() && !controller_.mailbox_full(mailbox_in)) {
            controller_.post_mailbox(mailbox_in, last.data(), last.size());
        }
        // Acknowledged even when there was nothing to repeat, so the request does not stay open.
        controller_.acknowledge_repeat(sm);
    }
    if ((events & event_outputs) != 0 && within_memory(controller_.sync_manager(outputs_sm))) {
        const SyncManagerView out = controller_.sync_manager(outputs_sm);
        const std::uint8_t* image = controller_.at(out.start);
        // The master chooses the length, so it is capped at what the jaw model takes. The
        // dictionary below is updated only from a complete image, because its two entries together
        // cover all image_length bytes.
        const std::size_t length = std::min<std::size_t>(out.length, image_length);
        gripper_->jaw.output_image(image, length, state_ == AlState::op);
        if (length == image_length) {
            gripper_->dictionary.set_value({0x7000, 1}, image, 2);
            gripper_->dictionary.set_value({0x7000, 2}, image + 2, image_length - 2);
        }
    }
    // A reply that is ready at once goes out here, without waiting for the next advance().
    serve_mailbox(now_us);
    refresh_inputs();
}

void Slave::advance(std::uint64_t now_us) {
    // A delayed AL Control write is handled before a pending transition. If both are due in the
    // same call, a request for another state therefore still cancels the transition.
    if (al_control_due_us_ && now_us >= *al_control_due_us_) {
        al_control_due_us_.reset();
        al_control_written(now_us);
    }
    if (pending_ && now_us >= pending_->due_us) {
        const AlState next = pending_->state;
        pending_.reset();
        enter(next, now_us);
    }
    if (!gripper_) {
        return;
    }
    if (state_ == AlState::op) {
        const SyncManagerView outputs = controller_.sync_manager(outputs_sm);
        const std::uint64_t limit = controller_.watchdog_time_us();
        // Time before OP does not count. With a limit of 100000 us, a last trigger at 1500000 and
        // OP entered at 2000000, the watchdog expires once now_us exceeds 2100000.
        const std::uint64_t since =
            std::max(controller_.last_watchdog_trigger_us(), op_entered_us_);
        if ((outputs.control & reg::sm_watchdog_trigger) != 0 && limit > 0 &&
            now_us > since + limit) {
            controller_.record_watchdog_expiry();
            ++watchdog_expiries_;
            // The error is set before enter(), whose publish() then shows SAFEOP and the error in
            // a single status change.
            raise_error(al_code::sync_manager_watchdog);
            enter(AlState::safeop, now_us);
        }
    }
    // The state is tested anew because the watchdog above may just have left OP. The time runs
    // from the latest entry into OP: 500 ms after an entry at 2000000 us is 2500000 us. The 64-bit
    // product keeps long times from overflowing.
    if (state_ == AlState::op && gripper_->leave_op_after_ms && !left_op_ &&
        now_us >= op_entered_us_ + std::uint64_t{*gripper_->leave_op_after_ms} * 1000) {
        left_op_ = true;
        if (gripper_->leave_op_error) {
            raise_error(al_code::unspecified);
        }
        enter(AlState::safeop, now_us);
    }
    // Runs after the state changes above, so the jaw moves according to the state that this call
    // ends up in.
    gripper_->jaw.advance(now_us, state_ == AlState::op);
    serve_mailbox(now_us);
    refresh_inputs();
}

// Decides on a request from the master. Each path either publishes the outcome, hands over to
// enter(), which publishes too, or leaves the status as it was.
void Slave::al_control_written(std::uint64_t now_us) {
    const std::uint16_t control = controller_.get16(reg::al_control);
    const int requested = control & reg::al_state_mask;
    const bool acknowledge = (control & reg::al_error) != 0;
    // In SAFEOP with an error, a request 0x08 is ignored, while 0x18 acknowledges the error and
    // goes on towards OP. A request for the same or a lower known state passes without
    // acknowledgement, but the error then stays set.
    if (error_) {
        if (acknowledge) {
            error_ = false;
            code_ = al_code::none;
        } else if (!known_state(requested) || requested > static_cast<int>(state_)) {
            return;  // a pending error must be acknowledged before going up
        }
    }
    // publish() is still needed here, since the write may have acknowledged an error.
    if (pending_ && static_cast<int>(pending_->state) == requested) {
        publish();
        return;  // the same request again: the transition under way goes on
    }
    // A different request replaces the transition under way, even if it turns out to be refused
    // below.
    pending_.reset();
    // The current state is not entered again, so its side effects, such as raising the PREOP
    // error, do not recur.
    if (requested == static_cast<int>(state_)) {
        publish();
        return;
    }
    const auto to = static_cast<AlState>(requested);
    if (const std::uint16_t code = check_transition(state_, to); code != al_code::none) {
        raise_error(code);
        publish();
        return;
    }
    if (gripper_) {
        // The configuration has been checked by now and is not checked again when the delay ends.
        // Until then the status shows the old state.
        for (const StateDelay& delay : gripper_->delays) {
            if (delay.state == to && delay.ms > 0) {
                pending_ = Pending{to, now_us + std::uint64_t{delay.ms} * 1000};
                publish();
                return;
            }
        }
    }
    enter(to, now_us);
}

// Returns none if the step is allowed. The order of the tests settles which code the master sees
// when several apply.
std::uint16_t Slave::check_transition(AlState from, AlState to) const {
    const int target = static_cast<int>(to);
    if (!known_state(target)) {
        return al_code::unknown_state;
    }
    if (target == 3) {
        return al_code::bootstrap_not_supported;
    }
    // Tested before the direction, so a state in the refuse list is refused on the way down as
    // well. Changes that advance() makes on its own do not pass through here.
    if (gripper_ &&
        std::find(gripper_->refuse.begin(), gripper_->refuse.end(), to) != gripper_->refuse.end()) {
        return al_code::invalid_state_change;
    }
    // Upwards only one step at a time; downwards anything.
    const bool step_up = (from == AlState::init && to == AlState::preop) ||
                         (from == AlState::preop && to == AlState::safeop) ||
                         (from == AlState::safeop && to == AlState::op);
    // From INIT (1) a request for SAFEOP (4) is higher but not a single step, so it fails; from OP
    // (8) a request for PREOP (2) is lower and passes.
    if (target > static_cast<int>(from) && !step_up) {
        return al_code::invalid_state_change;
    }
    if (gripper_ && from == AlState::init && to == AlState::preop) {
        return check_mailbox();
    }
    if (gripper_ && from == AlState::preop && to == AlState::safeop) {
        return check_process_data();
    }
    return al_code::none;
}

// Runs while the slave is still in INIT, before enter() switches the mailboxes on. One mailbox
// must be written by the master and the other read by it, and the two may not share memory.
std::uint16_t Slave::check_mailbox() const {
    const SyncManagerView out = controller_.sync_manager(mailbox_out);
    const SyncManagerView in = controller_.sync_manager(mailbox_in);
    const auto sized = [](const SyncManagerView& view) {
        return view.length >= min_mailbox_size && view.length <= max_mailbox_size;
    };
    const bool good = out.activated && in.activated && out.mailbox() && in.mailbox() &&
                      out.master_writes() && !in.master_writes() && sized(out) && sized(in) &&
                      placed_in_ram(out) && placed_in_ram(in) &&
                      !occupied(out).overlaps(occupied(in));
    return good ? al_code::none : al_code::invalid_mailbox_configuration;
}

// Needs a gripper. The lengths must equal exactly what the dictionary's current assignment adds up
// to; if it yields no size, the check fails.
std::uint16_t Slave::check_process_data() const {
    const SyncManagerView out = controller_.sync_manager(mailbox_out);
    const SyncManagerView in = controller_.sync_manager(mailbox_in);
    const SyncManagerView outputs = controller_.sync_manager(outputs_sm);
    const SyncManagerView inputs = controller_.sync_manager(inputs_sm);
    const auto fits = [&](const SyncManagerView& view, std::optional<std::size_t> size) {
        // All three buffers count for the overlap: outputs at 0x1100 with length 0x20 fill the
        // memory up to 0x1160, so inputs placed above them cannot start before that.
        return view.activated && !view.mailbox() && size && view.length == *size &&
               placed_in_ram(view) && !occupied(view).overlaps(occupied(out)) &&
               !occupied(view).overlaps(occupied(in));
    };
    if (!fits(outputs, gripper_->dictionary.assigned_image_size(0x1C12)) ||
        !outputs.master_writes()) {
        return al_code::invalid_output_configuration;
    }
    if (!fits(inputs, gripper_->dictionary.assigned_image_size(0x1C13)) || inputs.master_writes() ||
        occupied(inputs).overlaps(occupied(outputs))) {
        return al_code::invalid_input_configuration;
    }
    return al_code::none;
}

// Makes the change without checking it; that is the caller's task. SyncManagers are switched
// before refresh_inputs(), so the first input image meets them in their new setting.
void Slave::enter(AlState state, std::uint64_t now_us) {
    const AlState previous = state_;
    state_ = state;
    if (gripper_) {
        const bool mailbox_on = state != AlState::init;
        const bool process_data_on = state == AlState::safeop || state == AlState::op;
        controller_.set_sync_manager_deactivated(mailbox_out, !mailbox_on);
        controller_.set_sync_manager_deactivated(mailbox_in, !mailbox_on);
        controller_.set_sync_manager_deactivated(outputs_sm, !process_data_on);
        controller_.set_sync_manager_deactivated(inputs_sm, !process_data_on);
        // Both entering and leaving INIT reset the mailbox, so an exchange does not carry over
        // from one session to the next.
        if (state == AlState::init || previous == AlState::init) {
            gripper_->mailbox.reset();
        }
        // Applies to every entry into PREOP, also from above. It precedes publish(), so the new
        // state appears together with the error.
        if (state == AlState::preop && gripper_->preop_error) {
            raise_error(al_code::unspecified);
        }
        if (state == AlState::op) {
            // Starting point for both the watchdog and the planned departure from OP in advance().
            op_entered_us_ = now_us;
            left_op_ = false;
        }
    }
    publish();
    refresh_inputs();
}

// Changes only the fields; the master sees the error after the next publish(), which callers reach
// directly or through enter().
void Slave::raise_error(std::uint16_t code) {
    error_ = true;
    code_ = code;
}

// Must follow every change of state or error. SAFEOP with an error, for example, gives 0x04 with
// 0x10 added, that is 0x14.
void Slave::publish() {
    const auto status =
        static_cast<std::uint16_t>(static_cast<int>(state_) | (error_ ? reg::al_error : 0));
    log_status(status);
    controller_.set_al_status(status, code_);
}

void Slave::log_status(std::uint16_t status) {
    const std::uint16_t last =
        al_status_changes_.empty() ? power_on_status : al_status_changes_.back();
    // Only changes are logged, so publishing the same status twice leaves one entry. Once the log
    // is full, later changes are dropped and the earliest ones are kept.
    if (status != last && al_status_changes_.size() < status_log_limit) {
        al_status_changes_.push_back(status);
    }
}

// Posts at most one reply per call. It is taken from the mailbox object only when the controller
// has room for it, so otherwise it waits there for a later call. The caller must have checked for
// a gripper.
void Slave::serve_mailbox(std::uint64_t now_us) {
    if (!gripper_->mailbox.has_reply(now_us) || !controller_.sync_manager(mailbox_in).enabled ||
        controller_.mailbox_full(mailbox_in)) {
        return;
    }
    const std::vector<std::uint8_t> reply = gripper_->mailbox.take_reply();
    controller_.post_mailbox(mailbox_in, reply.data(), reply.size());
}

// Does nothing below SAFEOP, where the input SyncManager is switched off. The controller and the
// dictionary get the same image, so an SDO read and the process data agree.
void Slave::refresh_inputs() {
    if (!gripper_ || (state_ != AlState::safeop && state_ != AlState::op)) {
        return;
    }
    gripper_->jaw.feedback(gripper_->inputs.data());
    controller_.write_inputs(inputs_sm, gripper_->inputs.data(), image_length);
    gripper_->dictionary.set_value({0x6000, 1}, gripper_->inputs.data(), 2);
    gripper_->dictionary.set_value({0x6000, 2}, gripper_->inputs.data() + 2, image_length - 2);
}

}  // namespace sim
