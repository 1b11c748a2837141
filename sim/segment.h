// The gripper simulator's core: a line of EtherCAT slaves, one or more of them MX-K7
// grippers, processing frames as slave controller hardware does. No I/O: one Ethernet frame in, the
// returned frame out, and the caller's clock drives the jaw and every timed fault.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/part_options.h"
#include "core/silence_plan.h"
#include "diagnosis.h"

namespace sim {

// AL states as coded in bits 0-3 of AL Control and AL Status.
enum class AlState : std::uint8_t { init = 1, preop = 2, safeop = 4, op = 8 };

// How the mailbox SyncManagers (SM0, SM1) of the gripper are set at power-up.
enum class MailboxPreset {
    eeprom,  // both preset as if loaded from the EEPROM
    empty,   // both left for the master to configure
    half,    // SM0 preset, SM1 empty
};

struct ObjectAddress {
    std::uint16_t index = 0;
    std::uint8_t subindex = 0;
    friend auto operator<=>(const ObjectAddress&, const ObjectAddress&) = default;
};

struct ObjectValue {
    ObjectAddress address;
    std::vector<std::uint8_t> bytes;  // the value as stored, little-endian
};

struct StateDelay {
    AlState state = AlState::preop;
    std::uint32_t ms = 0;
};

// Where the frames of a planned loss are counted from (the first frame there is 1).
struct LossOrigin {
    enum Kind { start, open, close };
    Kind kind = start;  // the first frame / the opens-th counting broadcast (a broadcast read
                        // of register 0x0000, with which each discovery begins) / the request
                        // that takes the gripper out of OP
    std::uint32_t opens = 1;
};

// One frame lost on purpose: the number-th from the origin, lost before any slave sees it,
// or served by the slaves and only its reply lost.
struct PlannedLoss {
    std::uint64_t number = 0;
    bool served = false;
};

struct LostRun {
    std::uint32_t ms = 0;      // after reaching OP
    std::uint32_t cycles = 0;  // consecutive cycles lost
};

// Every behaviour of the segment, each fault one field. Defaults: one healthy gripper.
// The fields describe the segment and its first gripper; other_grippers adds more.
struct SegmentConfig {
    int slaves = 1;      // slaves on the segment; all but the grippers only answer registers
    int gripper_at = 0;  // physical position (0-based) of the gripper
    std::uint16_t position = 0;             // initial jaw position, raw 0..4095
    std::optional<std::uint16_t> obstacle;  // an object the jaw holds when closing past it
    std::optional<std::uint32_t> obstacle_lost_after_ms;  // it falls out this long after contact
    std::string device_name = "Zentrak1";                 // object 0x1008
    MailboxPreset mailbox_sm = MailboxPreset::eeprom;
    std::vector<ObjectValue> objects;                // set (or create) object values
    std::vector<ObjectAddress> removed_objects;      // absent: uploads abort
    std::vector<ObjectAddress> readonly_objects;     // downloads abort
    std::vector<AlState> refuse;                     // transitions into these states are refused
    std::vector<StateDelay> state_delays;            // transitions that complete late
    bool preop_error = false;                        // reach PRE-OP with the error indication set
    std::optional<std::uint32_t> leave_op_after_ms;  // drop to SAFE-OP this long after OP
    bool leave_op_error = false;                     // ... with the error indication
    std::optional<std::uint32_t> silent_after_ms;    // stop answering this long after OP
    std::optional<SilencePlan> silent_at;            // stop answering from this frame on
    double drop = 0.0;                   // fraction of received frames dropped at random
    double lose_cycles = 0.0;            // fraction of exchange cycles lost at random
    int max_lost_run = 2;                // never more consecutive random losses than this
    std::optional<LostRun> lose_run_at;  // one run of lost cycles at a set time
    std::uint64_t seed = 1;              // for drop and lose_cycles
    std::optional<std::uint8_t> fault_during_motion;  // fault code reported while moving
    bool frozen_echo = false;  // feedback keeps the code and target of the first command
    PartOptions part;          // a part and a drive like real ones (core/part_options.h)

    // Real firmware.
    std::uint32_t al_delay_ms = 0;       // AL Control takes effect this long after the write
    std::uint32_t mailbox_delay_ms = 0;  // a mailbox answer appears this long after the request
    std::uint32_t emergencies = 0;       // SDO answers preceded by an emergency message...
    static constexpr std::uint32_t every_sdo_answer = 0xFFFFFFFF;  // ... or every one
    std::optional<std::uint64_t> power_cycle_after_cycles;         // once, after this many cycles

    // Tests of the master's recovery.
    std::optional<PlannedLoss> planned_loss;  // one frame (or its reply) lost
    LossOrigin loss_origin;                   // counted from here
    // Replies keep the source address as sent, without the locally administered bit the
    // first slave sets: a master cannot tell a reply with working counter 0 from its own
    // frame (for comparisons with a master that never looked at that bit).
    bool unmarked_replies = false;
    // The planned loss counts only frames other than the cyclic exchange of the grippers
    // in OP: a loss aimed at the bring-up of a gripper that opens beside a running one.
    bool loss_skips_exchange = false;

    // Further grippers on the line, each at its own gripper_at, each with its own gripper
    // fields: identity and objects, jaw and part, AL faults, firmware timing (everything
    // a Slave reads). Their segment-wide fields (slaves, drop and losses, silence, seed,
    // replies, power cycle after cycles) are not used: the segment has one of each, above.
    std::vector<SegmentConfig> other_grippers;

    // SII EEPROM contents, error counters and a start in an error state, per slave.
    DiagnosisConfig diagnosis;
};

// What the gripper's model shows, for tests and the report.
struct JawState {
    int position = 0;
    int target = 0;
    bool moving = false;
    std::uint8_t last_command = 0;  // byte 2 of the last output image received, 0 if none
};

class Segment {
  public:
    // Throws std::invalid_argument for a configuration no segment can have.
    explicit Segment(const SegmentConfig& config);
    ~Segment();
    Segment(const Segment&) = delete;
    Segment& operator=(const Segment&) = delete;

    // Handles one Ethernet frame as the segment would and writes the returned frame into
    // reply. Returns its length, or 0 when nothing comes back (not EtherCAT, too large for
    // reply, or lost by a fault option). now_us is a monotonic clock in microseconds.
    std::size_t process(const std::uint8_t* frame, std::size_t length, std::uint8_t* reply,
                        std::size_t capacity, std::uint64_t now_us);

    // Runs the gripper and the timed faults up to now_us without a frame.
    void advance(std::uint64_t now_us);

    // The gripper loses power and comes back: station address 0, INIT without error, the
    // registers, mailbox SyncManagers and object dictionary as at power-on. The jaw stays
    // where it stood. Without a position, the first gripper; throws std::out_of_range when
    // no gripper stands at the position given.
    void power_cycle(std::uint64_t now_us);
    void power_cycle(std::uint64_t now_us, std::size_t position);

    // The object between the jaws falls out: a jaw that held it closes on to its target.
    void remove_part(std::uint64_t now_us);
    void remove_part(std::uint64_t now_us, std::size_t position);

    // The cable behind the slave at `position` is pulled: that slave closes the loop and
    // every slave behind it sees no frame until join(). Throws std::out_of_range for a
    // position off the line.
    void break_after(std::size_t position, std::uint64_t now_us);
    void join(std::uint64_t now_us);
    // The position the line is broken after, if it is.
    std::optional<std::size_t> broken_after() const;

    std::size_t slave_count() const;
    // The first gripper's position, and every gripper's in order along the line.
    std::size_t gripper_position() const;
    std::vector<std::size_t> gripper_positions() const;

    // Peeks at a slave's register or memory byte as the slave holds it (no side effects).
    std::uint8_t peek(std::size_t position, std::uint16_t address) const;
    std::uint16_t al_status(std::size_t position) const;
    std::uint16_t al_status_code(std::size_t position) const;

    // The first gripper's object value, or nothing when the object is absent; with a
    // position, that gripper's (std::out_of_range when none stands there).
    std::optional<std::vector<std::uint8_t>> object(std::uint16_t index,
                                                    std::uint8_t subindex) const;
    std::optional<std::vector<std::uint8_t>> object(std::size_t position, std::uint16_t index,
                                                    std::uint8_t subindex) const;
    JawState jaw() const;
    JawState jaw(std::size_t position) const;

    // The report: key=value pairs in a fixed order (the keys are listed in core/segment.cpp).
    std::vector<std::pair<std::string, std::string>> report() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim
