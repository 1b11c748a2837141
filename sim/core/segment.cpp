/*
 * Simulates a line of EtherCAT slaves, some of them grippers, that a frame passes through in
 * order. process brings the slaves up to the frame's time, lets the configured faults decide
 * whether the frame gets lost, and otherwise copies it into the reply and walks its datagrams
 * through the slaves. The first gripper's state steers loss counting, timed silence and lost
 * cycles; the other grippers just keep cycle figures of their own. Segment is a thin front over
 * Impl, which holds the slaves, counters and fault state that report turns into key and value
 * pairs.
 */
#include "segment.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>

#include "cycle_monitor.h"
#include "diagnosis.h"
#include "random.h"
#include "registers.h"
#include "slave.h"
#include "wire.h"

namespace sim {

namespace {

constexpr std::size_t ethernet_header = 14;
constexpr std::size_t first_datagram = 16;
// Command at 0, address at 2, offset at 4, length word at 6 and interrupt bits at 8; the data
// follow, then the working counter, so an empty datagram takes 12 bytes.
constexpr std::size_t datagram_header = 10;
constexpr std::size_t working_counter = 2;
constexpr std::uint16_t ethertype_ethercat = 0x88A4;
constexpr int ethercat_commands = 1;
// 11 bits, so a datagram carries at most 2047 bytes, which the 2048-byte scratch buffer of Impl
// can hold.
constexpr std::uint16_t length_mask = 0x07FF;
constexpr std::uint16_t more_follows = 0x8000;
constexpr int max_slaves = 256;

// The numbers are the command bytes on the wire. 10 to 12 are absent here and end in the default
// branch of Impl::datagram.
enum command : std::uint8_t {
    nop = 0,
    aprd = 1,
    apwr = 2,
    aprw = 3,
    fprd = 4,
    fpwr = 5,
    fprw = 6,
    brd = 7,
    bwr = 8,
    brw = 9,
    armw = 13,
    frmw = 14,
};

// Each slave on the way in DL status: links on both ports, the last one closes the loop.
constexpr std::uint16_t dl_status_through = 0x0A31;
constexpr std::uint16_t dl_status_last = 0x0611;

std::string hex_bytes(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    char digits[3];
    for (const std::uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", byte);
        text += digits;
    }
    return text;
}

std::string hex16(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

std::string hex16_list(const std::vector<std::uint16_t>& values) {
    std::string text;
    for (const std::uint16_t value : values) {
        text += (text.empty() ? "" : ",") + hex16(value);
    }
    return text;
}

std::string decimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// Calls visit(command, position, offset, data, data_length) for each datagram of an
// EtherCAT frame, in order, until it returns false or the frame ends.
template <class Visit>
void each_datagram(const std::uint8_t* frame, std::size_t length, Visit visit) {
    // A datagram with 2 data bytes takes 10 + 2 + 2 = 14 bytes, so after one at 16 the next starts
    // at 30. The bounds test stands before visit in the condition, so visit isn't handed data that
    // run past the frame.
    std::size_t at = first_datagram;
    while (at + datagram_header + working_counter <= length) {
        const std::uint16_t length_word = wire::get_u16(frame, at + 6);
        const std::size_t data_length = length_word & length_mask;
        if (at + datagram_header + data_length + working_counter > length ||
            !visit(frame[at], wire::get_u16(frame, at + 2), wire::get_u16(frame, at + 4),
                   frame + at + datagram_header, data_length) ||
            (length_word & more_follows) == 0) {
            return;
        }
        at += datagram_header + data_length + working_counter;
    }
}

}  // namespace

// One gripper of the line and what it was configured with (its power cycle restores that).
struct GripperEntry {
    std::size_t position;
    SegmentConfig config;
    // Its exchange cycles while in OP, each begun by the read of its AL status: how many,
    // and the longest time from one to the next (a cycle the master skipped shows there).
    unsigned long cycles = 0;
    // 0 means no read yet since the gripper came into OP; the next read is then counted but gives
    // no period.
    std::uint64_t last_cycle_us = 0;
    std::uint64_t longest_period_us = 0;
};

struct Segment::Impl {
    explicit Impl(const SegmentConfig& c)
        : config(c),
          drop_random(c.seed),
          cycles(c),
          gripper(static_cast<std::size_t>(c.gripper_at)) {
        // The first gripper's entry is a copy of the whole configuration without the list of the
        // others; config itself keeps that list.
        grippers.push_back(GripperEntry{gripper, c});
        grippers.front().config.other_grippers.clear();
        for (const SegmentConfig& other : c.other_grippers) {
            grippers.push_back(GripperEntry{static_cast<std::size_t>(other.gripper_at), other});
        }
    }

    std::size_t process(const std::uint8_t* frame, std::size_t length, std::uint8_t* reply,
                        std::size_t capacity, std::uint64_t now_us);
    void advance(std::uint64_t now_us);
    void power_cycle(const GripperEntry& entry);
    const GripperEntry& entry_at(std::size_t position) const;
    void set_line_end();
    void count_cycles(const std::uint8_t* frame, std::size_t length, std::uint64_t now_us);
    bool exchange_datagram(std::uint8_t command, std::uint16_t station, std::uint16_t offset) const;
    void walk(std::uint8_t* frame, std::size_t length, std::uint64_t now_us);
    void datagram(Slave& slave, std::uint8_t command, std::uint16_t& position, std::uint16_t offset,
                  std::uint8_t* data, std::size_t length, std::uint16_t& counter,
                  std::uint64_t now_us);
    bool cycle_start(const std::uint8_t* frame, std::size_t length) const;
    bool addressed_to_gripper(const std::uint8_t* frame, std::size_t length, std::uint8_t command,
                              std::uint16_t offset) const;
    void note_loss_origin(const std::uint8_t* frame, std::size_t length);
    std::uint64_t frames_from_origin() const;
    bool exchange_frame(const std::uint8_t* frame, std::size_t length) const;

    SegmentConfig config;
    std::vector<GripperEntry> grippers;  // the first gripper first, then other_grippers
    std::vector<std::unique_ptr<Slave>> slaves;
    std::optional<std::size_t> broken_after;  // the last slave that sees frames, if not the end
    Random drop_random;
    CycleMonitor cycles;
    // Position of the first gripper, the one the loss, silence and cycle logic watches.
    std::size_t gripper;
    // Set by the read that starts a lost cycle. It holds until the next cycle start decides anew,
    // a frame outside the exchange arrives or the first gripper is power cycled.
    bool cycle_lost = false;
    // Once set it stays set, even through a power cycle.
    bool silent = false;
    unsigned silence_matches = 0;                  // frames that matched --silent-at so far
    std::optional<std::uint64_t> silent_since_us;  // the first frame left unanswered
    bool power_cycle_done = false;                 // by --power-cycle-after-cycles, once
    unsigned long power_cycles = 0;
    unsigned long frames_received = 0;
    unsigned long frames_answered = 0;
    unsigned long frames_dropped = 0;
    unsigned long frames_ignored = 0;
    // The planned loss, counted from its origin.
    std::uint64_t origin_frame = 0;    // counted_frames when the origin was met; 0: not yet
    std::uint64_t counted_frames = 0;  // frames the planned loss counts
    std::uint32_t counting_broadcasts = 0;
    bool planned_loss_done = false;
    std::optional<std::uint64_t> frames_to_op;  // origin to the first AL status read showing OP
    std::array<std::uint8_t, 2048> scratch{};
};

// Checks the configuration before the line is built, so a value refused here throws
// std::invalid_argument and leaves no half-made line. Slaves are then made in line order, and the
// end of the line is marked last because set_line_end writes to slaves that must exist.
Segment::Segment(const SegmentConfig& config) {
    if (config.slaves < 1 || config.slaves > max_slaves) {
        throw std::invalid_argument("a segment has 1 to 256 slaves");
    }
    if (config.gripper_at < 0 || config.gripper_at >= config.slaves) {
        throw std::invalid_argument("the gripper must stand on the segment");
    }
    if (config.position > 4095 || (config.obstacle && *config.obstacle > 4095)) {
        throw std::invalid_argument("jaw positions are 0..4095");
    }
    if (config.drop < 0 || config.drop > 1 || config.lose_cycles < 0 || config.lose_cycles > 1) {
        throw std::invalid_argument("fractions are 0..1");
    }
    if (config.max_lost_run < 0) {
        throw std::invalid_argument("the longest lost run cannot be negative");
    }
    std::vector<bool> taken(static_cast<std::size_t>(config.slaves), false);
    taken[static_cast<std::size_t>(config.gripper_at)] = true;
    for (const SegmentConfig& other : config.other_grippers) {
        if (other.gripper_at < 0 || other.gripper_at >= config.slaves) {
            throw std::invalid_argument("every gripper must stand on the segment");
        }
        // The range check above comes first because the position indexes taken. The first
        // gripper's place is marked before the loop, so another gripper can't claim it either.
        if (taken[static_cast<std::size_t>(other.gripper_at)]) {
            throw std::invalid_argument("two grippers cannot stand at one position");
        }
        taken[static_cast<std::size_t>(other.gripper_at)] = true;
        if (other.position > 4095 || (other.obstacle && *other.obstacle > 4095)) {
            throw std::invalid_argument("jaw positions are 0..4095");
        }
    }
    impl_ = std::make_unique<Impl>(config);
    for (int i = 0; i < config.slaves; ++i) {
        const auto at = static_cast<std::size_t>(i);
        const SegmentConfig* own = nullptr;
        // Positions are distinct by now, so at most one entry matches. A slave without an entry is
        // built from the shared configuration, with false as its second argument.
        for (const GripperEntry& entry : impl_->grippers) {
            if (entry.position == at) {
                own = &entry.config;
            }
        }
        auto slave = std::make_unique<Slave>(own ? *own : config, own != nullptr);
        install_diagnosis(*slave, config, own ? *own : config, i);
        impl_->slaves.push_back(std::move(slave));
    }
    impl_->set_line_end();
}

Segment::~Segment() = default;

std::size_t Segment::process(const std::uint8_t* frame, std::size_t length, std::uint8_t* reply,
                             std::size_t capacity, std::uint64_t now_us) {
    return impl_->process(frame, length, reply, capacity, now_us);
}

void Segment::advance(std::uint64_t now_us) {
    impl_->advance(now_us);
}

void Segment::power_cycle(std::uint64_t now_us) {
    power_cycle(now_us, impl_->gripper);
}

// Looks the entry up first, so a position without a gripper throws before time moves on. advance
// then plays the time up to now_us with the gripper still in its old state.
void Segment::power_cycle(std::uint64_t now_us, std::size_t position) {
    const GripperEntry& entry = impl_->entry_at(position);
    impl_->advance(now_us);
    impl_->power_cycle(entry);
}

void Segment::remove_part(std::uint64_t now_us) {
    remove_part(now_us, impl_->gripper);
}

// The jaw is brought up to now_us while the part is still there, and then the part goes.
void Segment::remove_part(std::uint64_t now_us, std::size_t position) {
    const GripperEntry& entry = impl_->entry_at(position);
    impl_->advance(now_us);
    impl_->slaves[entry.position]->remove_part();
}

// position is the last slave that still gets frames, so 0 leaves just the first one. The DL status
// is rewritten at once, and the slaves behind the break are still advanced in time.
void Segment::break_after(std::size_t position, std::uint64_t now_us) {
    if (position >= impl_->slaves.size()) {
        throw std::out_of_range("no slave at that position");
    }
    impl_->advance(now_us);
    impl_->broken_after = position;
    impl_->set_line_end();
}

void Segment::join(std::uint64_t now_us) {
    impl_->advance(now_us);
    impl_->broken_after.reset();
    impl_->set_line_end();
}

std::optional<std::size_t> Segment::broken_after() const {
    return impl_->broken_after;
}

// Plain slaves have no entry, so their positions throw just like positions off the line.
const GripperEntry& Segment::Impl::entry_at(std::size_t position) const {
    for (const GripperEntry& entry : grippers) {
        if (entry.position == position) {
            return entry;
        }
    }
    throw std::out_of_range("no gripper at that position");
}

// The slave that closes the loop shows it in its DL status; a break moves that end.
void Segment::Impl::set_line_end() {
    // With 5 slaves and a break after 1, slave 1 shows the end value and the other four the
    // through value.
    const std::size_t last = broken_after ? *broken_after : slaves.size() - 1;
    for (std::size_t i = 0; i < slaves.size(); ++i) {
        slaves[i]->controller().set16(reg::dl_status,
                                      i == last ? dl_status_last : dl_status_through);
    }
}

// Order matters: the SII and the DL status are written after the slave has restarted, so they
// stand whatever the restart did to the controller. A lost cycle belongs to the first gripper's
// exchange, so just its restart ends one.
void Segment::Impl::power_cycle(const GripperEntry& entry) {
    Slave& slave = *slaves[entry.position];
    slave.power_cycle(entry.config);
    install_sii(slave.controller(), config, entry.config, static_cast<int>(entry.position), true);
    set_line_end();
    if (entry.position == gripper) {
        cycle_lost = false;
    }
    ++power_cycles;
}

// Returns the reply's length, or 0 when none is due. The steps run in a fixed order: planned loss,
// silence, random drop, power cycle, lost cycle, reply buffer. The first that loses the frame ends
// the call, and apart from a planned loss marked as served this happens before the slaves see any
// datagram.
std::size_t Segment::Impl::process(const std::uint8_t* frame, std::size_t length,
                                   std::uint8_t* reply, std::size_t capacity,
                                   std::uint64_t now_us) {
    // The EtherType is the one field in network byte order.
    if (frame == nullptr || length < first_datagram || frame[12] != (ethertype_ethercat >> 8) ||
        frame[13] != (ethertype_ethercat & 0xFF)) {
        ++frames_ignored;
        return 0;
    }
    ++frames_received;
    advance(now_us);
    if (!config.loss_skips_exchange || !exchange_frame(frame, length)) {
        // Counted before the origin is looked for, so the origin frame itself is number 1.
        ++counted_frames;
        note_loss_origin(frame, length);
    }
    // Until the origin is met frames_from_origin gives 0, so a number from 1 up can't match early.
    // planned_loss_done keeps it to one loss.
    const bool planned_loss = config.planned_loss && !planned_loss_done &&
                              (!config.loss_skips_exchange || !exchange_frame(frame, length)) &&
                              frames_from_origin() == config.planned_loss->number;
    if (planned_loss) {
        planned_loss_done = true;
        // Not served means the slaves never see the frame. A served one goes on to the steps below
        // and, if it gets through the walk, loses just its reply.
        if (!config.planned_loss->served) {
            ++frames_dropped;
            return 0;
        }
    }
    // The count goes up just for matching frames, as the increment comes after the match. With an
    // occurrence of 2 the second match turns the line silent, and that frame itself is already
    // left unanswered.
    if (!silent && config.silent_at && matches_silence_plan(*config.silent_at, frame, length) &&
        ++silence_matches == config.silent_at->occurrence) {
        silent = true;
    }
    if (silent) {
        if (!silent_since_us) {
            silent_since_us = now_us;
        }
        ++frames_dropped;
        return 0;
    }
    // With drop at 0 no random number is drawn.
    if (config.drop > 0 && drop_random.uniform() < config.drop) {
        ++frames_dropped;
        return 0;
    }
    if (config.power_cycle_after_cycles && !power_cycle_done &&
        cycles.cycles() >= *config.power_cycle_after_cycles && cycle_start(frame, length)) {
        // The cycle after the last one counted meets a gripper that has just come back.
        power_cycle_done = true;
        power_cycle(grippers.front());
    }
    // Stands after the drops above and before the lost-cycle test: a frame dropped above doesn't
    // count as a cycle here, one that falls in a lost cycle does.
    count_cycles(frame, length, now_us);
    // Asked again, as the power cycle above may have changed the gripper's state. A true result
    // means the gripper is in OP, and the dereference relies on op_since being set then. Later
    // exchange frames of the cycle follow this decision through cycle_lost.
    if (cycle_start(frame, length)) {
        cycle_lost = cycles.cycle_start(now_us, *slaves[gripper]->op_since());
    } else if (cycle_lost && !exchange_frame(frame, length)) {
        // Other traffic (shutdown, mailbox) ends a lost cycle: only the exchange is lost.
        cycle_lost = false;
    }
    if (cycle_lost) {
        ++frames_dropped;
        return 0;
    }
    // Tested before the walk, so a reply that can't be delivered leaves the slaves' registers as
    // they were.
    if (reply == nullptr || capacity < length) {
        ++frames_dropped;
        return 0;
    }
    // The walk edits the copy in place; the caller's frame stays as it came.
    std::copy(frame, frame + length, reply);
    walk(reply, length, now_us);
    // The open's last frame: the first AL status read since the origin that shows OP.
    if (origin_frame != 0 && !frames_to_op &&
        addressed_to_gripper(reply, length, fprd, reg::al_status) &&
        (wire::get_u16(reply, first_datagram + 6) & length_mask) == 2 &&
        length >= first_datagram + datagram_header + 4 &&
        wire::get_u16(reply, first_datagram + datagram_header + 2) != 0 &&
        (wire::get_u16(reply, first_datagram + datagram_header) & 0x1F) ==
            static_cast<std::uint16_t>(AlState::op)) {
        // The nonzero working counter shows that the read was answered. The mask takes in bit 4,
        // the error flag, so OP with that flag set does not count.
        frames_to_op = frames_from_origin();
    }
    if (planned_loss) {
        ++frames_dropped;  // served, and the reply lost on its way back
        return 0;
    }
    // The frame leaves the segment through the first slave's port 0, which marks the
    // source address as locally administered.
    if (!config.unmarked_replies) {
        reply[6] |= 0x02;
    }
    ++frames_answered;
    return length;
}

// Looks at the first datagram alone, and tests the length first so the reads stay inside the
// frame.
bool Segment::Impl::addressed_to_gripper(const std::uint8_t* frame, std::size_t length,
                                         std::uint8_t command, std::uint16_t offset) const {
    return length >= first_datagram + datagram_header && frame[first_datagram] == command &&
           wire::get_u16(frame, first_datagram + 2) ==
               slaves[gripper]->controller().get16(reg::station_address) &&
           wire::get_u16(frame, first_datagram + 4) == offset;
}

// Sets the origin once. start takes the first counted frame, open the opens-th frame whose first
// datagram is a broadcast read of reg::type, and close the first write to AL control that asks the
// first gripper, while it is in OP, for another state.
void Segment::Impl::note_loss_origin(const std::uint8_t* frame, std::size_t length) {
    if (origin_frame != 0) {
        return;
    }
    bool met = false;
    switch (config.loss_origin.kind) {
        case LossOrigin::start:
            met = true;
            break;
        case LossOrigin::open:
            if (length >= first_datagram + datagram_header && frame[first_datagram] == brd &&
                wire::get_u16(frame, first_datagram + 4) == reg::type) {
                met = ++counting_broadcasts == config.loss_origin.opens;
            }
            break;
        case LossOrigin::close:
            met = slaves[gripper]->state() == AlState::op &&
                  addressed_to_gripper(frame, length, fpwr, reg::al_control) &&
                  length >= first_datagram + datagram_header + 2 &&
                  (wire::get_u16(frame, first_datagram + datagram_header) & 0x0F) !=
                      static_cast<std::uint16_t>(AlState::op);
            break;
    }
    if (met) {
        origin_frame = counted_frames;
    }
}

// With the origin at counted frame 7, frame 7 gives 1 and frame 9 gives 3, so a planned loss with
// number 3 hits frame 9. Frames the plan doesn't count leave the value as it is.
std::uint64_t Segment::Impl::frames_from_origin() const {
    return origin_frame == 0 ? 0 : counted_frames - origin_frame + 1;
}

void Segment::Impl::advance(std::uint64_t now_us) {
    for (auto& slave : slaves) {
        slave->advance(now_us);
    }
    const auto op_since = slaves[gripper]->op_since();
    // The delay runs from the first gripper's entry into OP. With 250 ms and OP at 1,000,000 us
    // the line is silent from 1,250,000 us on; the product is formed in 64 bits so a long delay
    // can't wrap.
    if (!silent && config.silent_after_ms && op_since &&
        now_us >= *op_since + std::uint64_t{*config.silent_after_ms} * 1000) {
        silent = true;
    }
}

void Segment::Impl::walk(std::uint8_t* frame, std::size_t length, std::uint64_t now_us) {
    if ((wire::get_u16(frame, ethernet_header) >> 12) != ethercat_commands) {
        return;  // other EtherCAT frame types pass the slaves untouched
    }
    // Behind a break the frame never arrives: the slave before it sends it back.
    const std::size_t reached = broken_after ? *broken_after + 1 : slaves.size();
    // A datagram goes through the reached slaves in full before the next one starts, so a later
    // datagram sees what an earlier one wrote.
    std::size_t at = first_datagram;
    while (at + datagram_header + working_counter <= length) {
        const std::uint8_t command = frame[at];
        std::uint16_t position = wire::get_u16(frame, at + 2);
        const std::uint16_t offset = wire::get_u16(frame, at + 4);
        const std::uint16_t length_word = wire::get_u16(frame, at + 6);
        const std::size_t data_length = length_word & length_mask;
        if (at + datagram_header + data_length + working_counter > length) {
            return;  // a datagram running past the frame's end is not processed
        }
        std::uint8_t* data = frame + at + datagram_header;
        const std::size_t counter_at = at + datagram_header + data_length;
        std::uint16_t counter = wire::get_u16(frame, counter_at);
        std::uint16_t irq = wire::get_u16(frame, at + 8);
        // position, data and counter are handed on from slave to slave. With an auto-increment
        // command a start position of 0xFFFE goes up by one per slave and wraps to 0, so it
        // addresses the third. handle_events runs before the frame moves on, so a slave has dealt
        // with this datagram when the next one reaches it.
        for (std::size_t i = 0; i < reached; ++i) {
            Slave& slave = *slaves[i];
            datagram(slave, command, position, offset, data, data_length, counter, now_us);
            slave.handle_events(now_us);
            irq = static_cast<std::uint16_t>(irq | slave.controller().irq());
        }
        wire::put_u16(frame, at + 2, position);
        wire::put_u16(frame, at + 8, irq);
        wire::put_u16(frame, counter_at, counter);
        if ((length_word & more_follows) == 0) {
            return;
        }
        at = counter_at + working_counter;
    }
}

// Applies one datagram to one slave. data, counter and, for auto-increment and broadcast commands,
// position are changed in place for the next slave.
void Segment::Impl::datagram(Slave& slave, std::uint8_t command, std::uint16_t& position,
                             std::uint16_t offset, std::uint8_t* data, std::size_t length,
                             std::uint16_t& counter, std::uint64_t now_us) {
    SlaveController& esc = slave.controller();
    const auto count = [&counter](bool done, int weight) {
        if (done) {
            counter = static_cast<std::uint16_t>(counter + weight);
        }
    };
    // Read and write in one: the slave returns its old bytes and stores the incoming ones.
    const auto exchange = [&](bool merge_or) {
        // The read overwrites data, so the incoming bytes are saved for the write. A read counts 1
        // and a write 2, so success in both adds 3.
        std::copy(data, data + length, scratch.begin());
        count(esc.read(offset, data, length, merge_or), 1);
        count(esc.write(offset, scratch.data(), length, now_us), 2);
    };
    // Taken before the increment at the end, which already sets the address for the next slave.
    const bool auto_addressed = position == 0;
    const bool fixed_addressed = position == esc.get16(reg::station_address);
    switch (command) {
        case aprd:
            count(auto_addressed && esc.read(offset, data, length, false), 1);
            break;
        case apwr:
            count(auto_addressed && esc.write(offset, data, length, now_us), 1);
            break;
        case aprw:
            if (auto_addressed) {
                exchange(false);
            }
            break;
        case fprd:
            count(fixed_addressed && esc.read(offset, data, length, false), 1);
            break;
        case fpwr:
            count(fixed_addressed && esc.write(offset, data, length, now_us), 1);
            break;
        case fprw:
            if (fixed_addressed) {
                exchange(false);
            }
            break;
        case brd:
            // The true asks for merging by OR, so the bytes of the slaves already passed aren't
            // lost when this one adds its own.
            count(esc.read(offset, data, length, true), 1);
            break;
        case bwr:
            count(esc.write(offset, data, length, now_us), 1);
            break;
        case brw:
            exchange(true);
            break;
        // The addressed slave puts its bytes in the frame, and the others store what the frame
        // holds when it gets to them. With position 0 and 4 slaves, the first reads, the other
        // three write, and the counter rises by 4 if each access succeeds.
        case armw:
            count(auto_addressed ? esc.read(offset, data, length, false)
                                 : esc.write(offset, data, length, now_us),
                  1);
            break;
        case frmw:
            count(fixed_addressed ? esc.read(offset, data, length, false)
                                  : esc.write(offset, data, length, now_us),
                  1);
            break;
        default:
            break;  // NOP, and logical addressing without FMMUs, touch nothing
    }
    // Auto-increment and broadcast addresses count every slave they pass.
    if (command == aprd || command == apwr || command == aprw || command == brd || command == bwr ||
        command == brw || command == armw) {
        ++position;
    }
}

// A cycle of the first gripper starts with the frame that reads its AL status, alone or
// among the other grippers' reads.
bool Segment::Impl::cycle_start(const std::uint8_t* frame, std::size_t length) const {
    const Slave& slave = *slaves[gripper];
    if (slave.state() != AlState::op) {
        return false;
    }
    const std::uint16_t station = slave.controller().get16(reg::station_address);
    bool found = false;
    each_datagram(frame, length,
                  [&](std::uint8_t command, std::uint16_t address, std::uint16_t offset,
                      const std::uint8_t*, std::size_t) {
                      // The walk stops at the first hit, so a later datagram can't set found back
                      // to false.
                      found = command == fprd && address == station && offset == reg::al_status;
                      return !found;
                  });
    return found;
}

// Keeps the cycle figures of each gripper apart. Reads at 1000, 2000 and 4000 us make 3 cycles and
// a longest period of 2000 us. A frame without a gripper's read leaves the figures of that gripper
// alone.
void Segment::Impl::count_cycles(const std::uint8_t* frame, std::size_t length,
                                 std::uint64_t now_us) {
    for (GripperEntry& entry : grippers) {
        const Slave& slave = *slaves[entry.position];
        const auto since = slave.op_since();
        if (!since) {
            // Outside OP the last time is forgotten, so a gap between two spells in OP isn't taken
            // for a long period. The count and the longest period stay.
            entry.last_cycle_us = 0;
            continue;
        }
        const std::uint16_t station = slave.controller().get16(reg::station_address);
        bool read = false;
        each_datagram(frame, length,
                      [&](std::uint8_t command, std::uint16_t address, std::uint16_t offset,
                          const std::uint8_t*, std::size_t) {
                          read = command == fprd && address == station && offset == reg::al_status;
                          return !read;
                      });
        if (!read) {
            continue;
        }
        ++entry.cycles;
        if (entry.last_cycle_us != 0) {
            entry.longest_period_us =
                std::max(entry.longest_period_us, now_us - entry.last_cycle_us);
        }
        entry.last_cycle_us = now_us;
    }
}

// A datagram of the cyclic exchange of a gripper in OP: its AL status read, its output
// write or its input read.
bool Segment::Impl::exchange_datagram(std::uint8_t command, std::uint16_t station,
                                      std::uint16_t offset) const {
    for (const GripperEntry& entry : grippers) {
        const Slave& slave = *slaves[entry.position];
        if (slave.state() != AlState::op ||
            station != slave.controller().get16(reg::station_address)) {
            continue;
        }
        // The process data addresses come from the gripper's sync managers, 2 for outputs and 3
        // for inputs, so they follow what was set up there.
        const SyncManagerView outputs = slave.controller().sync_manager(2);
        const SyncManagerView inputs = slave.controller().sync_manager(3);
        return (command == fprd && (offset == reg::al_status || offset == inputs.start)) ||
               (command == fpwr && offset == outputs.start);
    }
    return false;
}

// A frame of the cyclic exchange: every datagram in it is one.
bool Segment::Impl::exchange_frame(const std::uint8_t* frame, std::size_t length) const {
    // any keeps a frame without a complete datagram from passing as exchange. The walk ends at the
    // first datagram that doesn't belong, which leaves all false.
    bool any = false;
    bool all = true;
    each_datagram(frame, length,
                  [&](std::uint8_t command, std::uint16_t station, std::uint16_t offset,
                      const std::uint8_t*, std::size_t) {
                      any = true;
                      all = exchange_datagram(command, station, offset);
                      return all;
                  });
    return any && all;
}

std::size_t Segment::slave_count() const {
    return impl_->slaves.size();
}

std::size_t Segment::gripper_position() const {
    return impl_->gripper;
}

std::vector<std::size_t> Segment::gripper_positions() const {
    std::vector<std::size_t> positions;
    for (const GripperEntry& entry : impl_->grippers) {
        positions.push_back(entry.position);
    }
    // grippers holds the first gripper first, so entries at 3 and then 1 come out as 1, 3.
    std::sort(positions.begin(), positions.end());
    return positions;
}

std::uint8_t Segment::peek(std::size_t position, std::uint16_t address) const {
    // at throws std::out_of_range for a position off the line; the same goes for the AL status
    // readers below.
    return impl_->slaves.at(position)->controller().get8(address);
}

std::uint16_t Segment::al_status(std::size_t position) const {
    return impl_->slaves.at(position)->controller().get16(reg::al_status);
}

std::uint16_t Segment::al_status_code(std::size_t position) const {
    return impl_->slaves.at(position)->controller().get16(reg::al_status_code);
}

std::optional<std::vector<std::uint8_t>> Segment::object(std::uint16_t index,
                                                         std::uint8_t subindex) const {
    return object(impl_->gripper, index, subindex);
}

// entry_at limits this to grippers before the dictionary is used. A missing object gives an empty
// optional, which differs from an object whose value has no bytes. The value is returned as a
// copy.
std::optional<std::vector<std::uint8_t>> Segment::object(std::size_t position, std::uint16_t index,
                                                         std::uint8_t subindex) const {
    const GripperEntry& gripper = impl_->entry_at(position);
    const ObjectEntry* entry =
        impl_->slaves[gripper.position]->dictionary()->find(ObjectAddress{index, subindex});
    if (entry == nullptr) {
        return std::nullopt;
    }
    return entry->value;
}

JawState Segment::jaw() const {
    return impl_->slaves[impl_->gripper]->jaw();
}

JawState Segment::jaw(std::size_t position) const {
    return impl_->slaves[impl_->entry_at(position).position]->jaw();
}

// Lists the line's and the first gripper's figures under plain keys, then those of the other
// grippers under a prefix. The keys keep a fixed order, and a figure that isn't there reads "none"
// or "absent" so its key still appears.
std::vector<std::pair<std::string, std::string>> Segment::report() const {
    const Impl& impl = *impl_;
    const Slave& gripper = *impl.slaves[impl.gripper];
    std::vector<std::pair<std::string, std::string>> lines;
    const auto add = [&lines](std::string key, std::string value) {
        lines.emplace_back(std::move(key), std::move(value));
    };
    add("frames_received", std::to_string(impl.frames_received));
    add("frames_answered", std::to_string(impl.frames_answered));
    add("frames_dropped", std::to_string(impl.frames_dropped));
    add("frames_ignored", std::to_string(impl.frames_ignored));
    add("frames_from_origin", std::to_string(impl.frames_from_origin()));
    add("frames_to_op", impl.frames_to_op ? std::to_string(*impl.frames_to_op) : "none");
    add("silent_since_us", impl.silent_since_us ? std::to_string(*impl.silent_since_us) : "none");
    add("planned_losses", impl.planned_loss_done ? "1" : "0");
    add("al_status", hex16(gripper.controller().get16(reg::al_status)));
    add("al_status_code", hex16(gripper.controller().get16(reg::al_status_code)));
    add("al_control_writes", hex16_list(gripper.al_control_writes()));
    add("al_status_changes", hex16_list(gripper.al_status_changes()));
    for (const ObjectAddress address : {ObjectAddress{0x1C12, 0}, ObjectAddress{0x1C13, 0}}) {
        char key[32];
        std::snprintf(key, sizeof key, "object.%04X.%02X", address.index, address.subindex);
        const auto value = object(address.index, address.subindex);
        add(key, value ? hex_bytes(*value) : "absent");
    }
    add("sdo_requests", std::to_string(gripper.sdo_requests()));
    add("sdo_aborts", std::to_string(gripper.sdo_aborts()));
    std::string downloads;
    for (const ObjectValue& value : gripper.sdo_downloads()) {
        char address[16];
        std::snprintf(address, sizeof address, "%04X:%02X=", value.address.index,
                      value.address.subindex);
        // Gives text such as 1C12:01=0016,1C12:00=01, with the bytes in stored order.
        downloads += (downloads.empty() ? "" : ",") + (address + hex_bytes(value.bytes));
    }
    add("sdo_downloads", downloads);
    add("emergencies", std::to_string(gripper.emergencies_sent()));
    add("power_cycles", std::to_string(impl.power_cycles));
    add("watchdog_expiries", std::to_string(gripper.watchdog_expiries()));
    add("cycles", std::to_string(impl.cycles.cycles()));
    add("lost_cycles", std::to_string(impl.cycles.lost()));
    add("max_lost_run", std::to_string(impl.cycles.longest_lost_run()));
    const PeriodFigures periods = impl.cycles.periods();
    add("period_us_mean", decimal(periods.mean));
    add("period_us_p50", std::to_string(periods.p50));
    add("period_us_p99", std::to_string(periods.p99));
    add("period_us_max_dev", decimal(periods.max_deviation));
    const JawState jaw_state = gripper.jaw();
    char command[8];
    std::snprintf(command, sizeof command, "0x%02X", jaw_state.last_command);
    add("last_command", command);
    add("position", std::to_string(jaw_state.position));
    add("target", std::to_string(jaw_state.target));
    add("line_broken_after", impl.broken_after ? std::to_string(*impl.broken_after) : "none");
    // The other grippers, each under its position.
    for (std::size_t i = 1; i < impl.grippers.size(); ++i) {
        const std::size_t at = impl.grippers[i].position;
        const Slave& other = *impl.slaves[at];
        // For a gripper at position 3 the keys start with gripper.3 and a dot.
        const std::string prefix = "gripper." + std::to_string(at) + ".";
        add(prefix + "al_status", hex16(other.controller().get16(reg::al_status)));
        add(prefix + "al_control_writes", hex16_list(other.al_control_writes()));
        add(prefix + "al_status_changes", hex16_list(other.al_status_changes()));
        add(prefix + "sdo_requests", std::to_string(other.sdo_requests()));
        const JawState other_jaw = other.jaw();
        std::snprintf(command, sizeof command, "0x%02X", other_jaw.last_command);
        add(prefix + "last_command", command);
        add(prefix + "position", std::to_string(other_jaw.position));
        add(prefix + "target", std::to_string(other_jaw.target));
        // These come from count_cycles, while the first gripper's cycles above come from the
        // CycleMonitor.
        add(prefix + "cycles", std::to_string(impl.grippers[i].cycles));
        add(prefix + "longest_period_us", std::to_string(impl.grippers[i].longest_period_us));
    }
    return lines;
}

}  // namespace sim
