/*
 * Emulates the memory of an EtherCAT slave controller as one flat byte array holding both
 * registers and process RAM. Master accesses enter through read and write, which check each byte
 * against register or SyncManager rules and, once the whole range has passed, update the mailbox
 * or buffer status. What the application must react to is gathered as flag bits until take_events
 * collects them, while its own accessors touch the same bytes without those rules. SyncManager
 * settings and status live in the register bytes and are decoded anew at each use, so a register
 * change takes effect on the next lookup.
 */
#include "slave_controller.h"

#include <algorithm>
#include <utility>

#include "eeprom.h"
#include "registers.h"
#include "wire.h"

namespace sim {

namespace {

// One past the highest 16-bit address, so range checks compare an exclusive end against it.
constexpr std::size_t address_space = 0x10000;

// Identification registers of the emulated controller. It offers SyncManagers and no
// FMMUs, so process data is reached with physical addressing only.
constexpr std::uint8_t controller_type = 0x0C;
constexpr std::uint8_t controller_revision = 0x01;
constexpr std::uint16_t controller_build = 0x0001;
constexpr std::uint8_t ram_kib = 60;
constexpr std::uint8_t ports_mii_0_1 = 0x0F;

// Power-up watchdog settings: 100 us ticks, 100 ms process-data time.
constexpr std::uint16_t default_watchdog_divider = 0x09C2;
constexpr std::uint16_t default_watchdog_time = 0x03E8;

// Both ends are included.
bool in_range(std::uint16_t address, std::uint16_t first, std::uint16_t last) {
    return address >= first && address <= last;
}

}  // namespace

bool SyncManagerView::mailbox() const {
    return (control & reg::sm_mode_mask) == reg::sm_mode_mailbox;
}

bool SyncManagerView::master_writes() const {
    return (control & reg::sm_direction_mask) == reg::sm_direction_write;
}

// The end is exclusive and computed in 32 bits: start 0x1000 with length 0x80 covers 0x1000 to
// 0x107F, and a start near 0xFFFF does not wrap round to low addresses.
bool SyncManagerView::covers(std::uint32_t address) const {
    return enabled && address >= start && address < static_cast<std::uint32_t>(start) + length;
}

// The memory starts zeroed, so registers not set here read as 0. The EEPROM interface is set up
// last, on a controller whose other registers already hold their power-on values.
SlaveController::SlaveController() : memory_(address_space, 0) {
    set8(reg::type, controller_type);
    set8(reg::revision, controller_revision);
    set16(reg::build, controller_build);
    set8(reg::fmmu_count, 0);
    set8(reg::sync_manager_count, static_cast<std::uint8_t>(reg::sync_managers));
    set8(reg::ram_size, ram_kib);
    set8(reg::port_descriptor, ports_mii_0_1);
    set16(reg::al_control, 0x0001);
    set16(reg::al_status, 0x0001);
    set16(reg::watchdog_divider, default_watchdog_divider);
    set16(reg::watchdog_time_pdi, default_watchdog_time);
    set16(reg::watchdog_time_process_data, default_watchdog_time);
    for (int sm = 0; sm < reg::sync_managers; ++sm) {
        reset_sync_manager_buffer(sm);
    }
    eeprom_power_on(*this);
}

std::uint16_t SlaveController::get16(std::uint16_t address) const {
    return wire::get_u16(memory_.data(), address);
}

void SlaveController::set16(std::uint16_t address, std::uint16_t value) {
    wire::put_u16(memory_.data(), address, value);
}

// Nothing is cached, so a view is a snapshot: fetch a new one after changing a SyncManager
// register. A length of 0 is never enabled, which keeps start + length - 1 meaningful for any
// SyncManager that covers an address.
SyncManagerView SlaveController::sync_manager(int sm) const {
    SyncManagerView view;
    view.start = get16(reg::sm_register(sm, reg::sm_start));
    view.length = get16(reg::sm_register(sm, reg::sm_length));
    view.control = get8(reg::sm_register(sm, reg::sm_control));
    view.activated = (get8(reg::sm_register(sm, reg::sm_activate)) & reg::sm_enable) != 0;
    const bool deactivated =
        (get8(reg::sm_register(sm, reg::sm_pdi_control)) & reg::sm_pdi_deactivate) != 0;
    view.enabled = view.activated && !deactivated && view.length > 0;
    return view;
}

// Returns -1 for an unguarded address. Registers are never guarded, whatever start a SyncManager
// is given, and where two areas overlap the lowest number wins.
int SlaveController::sync_manager_at(std::uint32_t address) const {
    if (address < reg::process_ram) {
        return -1;
    }
    for (int sm = 0; sm < reg::sync_managers; ++sm) {
        if (sync_manager(sm).covers(address)) {
            return sm;
        }
    }
    return -1;
}

// Fills one entry per SyncManager, so the array needs reg::sync_managers elements. Disabled ones
// get an entry too, but sync_manager_at never returns them, so it has no effect.
void SlaveController::sync_manager_access(bool master_writes, bool* allowed) const {
    for (int sm = 0; sm < reg::sync_managers; ++sm) {
        const SyncManagerView view = sync_manager(sm);
        const bool full =
            (get8(reg::sm_register(sm, reg::sm_status)) & reg::sm_status_mailbox_full) != 0;
        // A read mailbox opens once full, a write mailbox while empty.
        allowed[sm] =
            view.master_writes() == master_writes && (!view.mailbox() || full != master_writes);
    }
}

// Counts as soon as one byte was delivered. Refused bytes leave data[i] as it was, so a read that
// is partly blocked can still count.
bool SlaveController::read(std::uint16_t address, std::uint8_t* data, std::size_t length,
                           bool merge_or) {
    // The sum is formed in size_t and cannot wrap: two bytes at 0xFFFF give 0x10001 and are
    // refused, one byte there gives 0x10000 and is accepted.
    if (address + length > address_space) {
        return false;
    }
    // A SyncManager decides for the whole access: a mailbox the master may not read yet,
    // or a buffer of the other direction, is simply not there for this datagram.
    bool allowed[reg::sync_managers] = {};
    sync_manager_access(false, allowed);
    bool counted = length == 0;
    bool emptied[reg::sync_managers] = {};
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint32_t at = address + static_cast<std::uint32_t>(i);
        const int sm = sync_manager_at(at);
        if (sm >= 0 && !allowed[sm]) {
            continue;
        }
        const std::uint8_t value = memory_[at];
        data[i] = merge_or ? static_cast<std::uint8_t>(data[i] | value) : value;
        counted = true;
        if (sm >= 0) {
            const SyncManagerView view = sync_manager(sm);
            // Reading the last byte is what empties a mailbox. With start 0x1080 and length 0x80
            // that is 0x10FF; a read that stops earlier leaves it full, and it can be read again.
            if (view.mailbox() && at == static_cast<std::uint32_t>(view.start) + view.length - 1) {
                emptied[sm] = true;
            }
        }
        // Reading the first byte of AL Status withdraws the event bit that set_al_status raised on
        // a change.
        if (at == reg::al_status) {
            set16(reg::event_request,
                  static_cast<std::uint16_t>(get16(reg::event_request) & ~reg::event_al_status));
        }
    }
    // Clearing the full bit closes the mailbox to further reads and lets post_mailbox accept the
    // next message.
    for (int sm = 0; sm < reg::sync_managers; ++sm) {
        if (emptied[sm]) {
            const std::uint16_t status_at = reg::sm_register(sm, reg::sm_status);
            set8(status_at,
                 static_cast<std::uint8_t>(
                     (get8(status_at) & ~(reg::sm_status_mailbox_full | reg::sm_status_written)) |
                     reg::sm_status_read));
            events_ |= event_mailbox_emptied;
        }
    }
    return counted;
}

// Register bytes and process RAM bytes are judged one by one, and one accepted byte is enough to
// count. Effects that depend on the whole datagram, such as completed buffers and the EEPROM
// command, wait until the loop has stored all bytes.
bool SlaveController::write(std::uint16_t address, const std::uint8_t* data, std::size_t length,
                            std::uint64_t now_us) {
    if (address + length > address_space) {
        return false;
    }
    bool allowed[reg::sync_managers] = {};
    sync_manager_access(true, allowed);
    bool counted = length == 0;
    bool eeprom_command = false;
    bool completed[reg::sync_managers] = {};
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint32_t at = address + static_cast<std::uint32_t>(i);
        if (at < reg::process_ram) {
            // Registers: a write to a read-only register is ignored but still counts.
            counted = true;
            const auto register_address = static_cast<std::uint16_t>(at);
            // The block index one past the last SyncManager, minus one byte, gives the end of the
            // range. This range and the EEPROM control word come before the general check because
            // their bytes are stored only partly or under conditions.
            if (in_range(register_address, reg::sync_manager,
                         reg::sm_register(reg::sync_managers, 0) - 1)) {
                write_sync_manager_byte(register_address, data[i]);
            } else if (in_range(register_address, eeprom_register::control,
                                eeprom_register::command_byte)) {
                write_eeprom_control(register_address, data[i]);
                eeprom_command =
                    eeprom_command || register_address == eeprom_register::command_byte;
            } else if (register_writable(register_address)) {
                memory_[at] = data[i];
                // Either byte of AL Control raises the event, even if the value stays the same, so
                // a repeated request is noticed too.
                if (in_range(register_address, reg::al_control, reg::al_control + 1)) {
                    events_ |= event_al_control;
                }
            }
            continue;
        }
        const int sm = sync_manager_at(at);
        if (sm >= 0 && !allowed[sm]) {
            continue;
        }
        memory_[at] = data[i];
        counted = true;
        if (sm >= 0) {
            const SyncManagerView view = sync_manager(sm);
            // A master sending a short message must still write the final byte of the area; until
            // then the mailbox is not full and no event is raised.
            if (at == static_cast<std::uint32_t>(view.start) + view.length - 1) {
                completed[sm] = true;
            }
        }
    }
    for (int sm = 0; sm < reg::sync_managers; ++sm) {
        if (!completed[sm]) {
            continue;
        }
        const SyncManagerView view = sync_manager(sm);
        const std::uint16_t status_at = reg::sm_register(sm, reg::sm_status);
        std::uint8_t status = get8(status_at);
        if (view.mailbox()) {
            // The full bit blocks further master writes until the application calls mailbox_taken.
            status |= reg::sm_status_mailbox_full | reg::sm_status_written;
            events_ |= event_mailbox_received;
        } else {
            // The buffer number runs 0, 1, 2, 0. Anything from 2 up wraps to 0, so the all-ones
            // field left by a reset makes buffer 0 the first one. Only the number rotates; the
            // image itself has a single copy in memory.
            const int last = (status & reg::sm_status_buffer_mask) >> 4;
            const int next = last >= 2 ? 0 : last + 1;
            status = static_cast<std::uint8_t>((status & ~reg::sm_status_buffer_mask) |
                                               (next << 4) | reg::sm_status_written);
            events_ |= event_outputs;
            // A partial image does not get here, so it does not keep the watchdog fed.
            if ((view.control & reg::sm_watchdog_trigger) != 0) {
                watchdog_trigger_us_ = now_us;
                set8(reg::watchdog_status_process_data, 0x01);
            }
        }
        set8(status_at, status);
    }
    // The controller starts the command once the datagram that wrote it has passed.
    if (eeprom_command) {
        // Running after the loop means EEPROM address bytes later in the same datagram are already
        // stored.
        eeprom_execute(*this, sii_);
    }
    return counted;
}

// Bits outside the master's mask keep their stored value: a high byte of 0x80 written with 0xFF
// becomes 0x87, and in the low byte just bit 0 can change.
void SlaveController::write_eeprom_control(std::uint16_t address, std::uint8_t value) {
    constexpr std::uint8_t write_enable = 0x01;  // low byte
    constexpr std::uint8_t command_bits = 0x07;  // high byte, bits 8-10 of the word
    const std::uint8_t master_bits =
        address == eeprom_register::control ? write_enable : command_bits;
    memory_[address] =
        static_cast<std::uint8_t>((memory_[address] & ~master_bits) | (value & master_bits));
}

void SlaveController::set_sii(std::vector<std::uint16_t> image) {
    sii_ = std::move(image);
}

// List of registers stored exactly as written. An address missing here is ignored by write yet
// still counts, so a new writable register has to be added.
bool SlaveController::register_writable(std::uint16_t address) const {
    return in_range(address, reg::station_address, reg::station_address + 1) ||
           in_range(address, reg::dl_control, reg::dl_control + 3) ||
           in_range(address, 0x0108, 0x0109) ||  // physical read/write offset
           in_range(address, reg::al_control, reg::al_control + 1) ||
           in_range(address, reg::event_mask, reg::event_mask + 1) ||
           in_range(address, 0x0300, 0x0313) ||  // error counters
           in_range(address, eeprom_register::address, eeprom_register::address + 3) ||
           in_range(address, reg::watchdog_divider, reg::watchdog_divider + 1) ||
           in_range(address, reg::watchdog_time_pdi, reg::watchdog_time_pdi + 1) ||
           in_range(address, reg::watchdog_time_process_data,
                    reg::watchdog_time_process_data + 1) ||
           in_range(address, reg::fmmu, reg::fmmu + 0xFF) ||
           in_range(address, 0x0900, 0x09FF);  // distributed clocks
}

// Splits the address into SyncManager number and byte offset: with 8-byte blocks, 14 bytes past
// the base is SyncManager 1, offset 6.
void SlaveController::write_sync_manager_byte(std::uint16_t address, std::uint8_t value) {
    const int sm = (address - reg::sync_manager) / reg::sync_manager_block;
    const int offset = (address - reg::sync_manager) % reg::sync_manager_block;
    if (offset <= reg::sm_control) {
        // Start, length and control are locked while the SyncManager is activated.
        if ((get8(reg::sm_register(sm, reg::sm_activate)) & reg::sm_enable) == 0) {
            memory_[address] = value;
        }
        return;
    }
    if (offset != reg::sm_activate) {
        return;  // status and PDI control belong to the slave
    }
    // Taken before the store, because sync_manager reads the very byte that is about to change.
    const bool was_enabled = sync_manager(sm).enabled;
    const std::uint8_t old = get8(address);
    // Bits 2 to 5 are dropped, so 0xFF is stored as 0xC3.
    const auto now = static_cast<std::uint8_t>(value & 0xC3);
    memory_[address] = now;
    // Writing the same activation again must not reset the status, or a waiting mailbox message
    // would be lost.
    if (was_enabled != sync_manager(sm).enabled) {
        reset_sync_manager_buffer(sm);
    }
    // A repeat is requested by a change of the bit in either direction; writing the same value
    // again requests nothing.
    if (((old ^ now) & reg::sm_repeat) != 0) {
        repeat_sm_ = sm;
        events_ |= event_repeat_request;
    }
}

// A mailbox becomes empty. A buffered area gets all buffer bits set, meaning no buffer has been
// written yet.
void SlaveController::reset_sync_manager_buffer(int sm) {
    const SyncManagerView view = sync_manager(sm);
    set8(reg::sm_register(sm, reg::sm_status),
         view.mailbox() ? std::uint8_t{0} : reg::sm_status_buffer_mask);
}

// Each flag is handed over once. Several writes between two calls merge into one bit, so the
// caller must look at the current registers and mailboxes instead of counting events.
unsigned SlaveController::take_events() {
    const unsigned events = events_;
    events_ = 0;
    return events;
}

std::uint16_t SlaveController::irq() const {
    return static_cast<std::uint16_t>(get16(reg::event_request) & get16(reg::event_mask));
}

// The status is reset only if the effective enable flips. If the master has not activated the
// SyncManager, it stays disabled either way and its status is kept.
void SlaveController::set_sync_manager_deactivated(int sm, bool deactivated) {
    const std::uint16_t at = reg::sm_register(sm, reg::sm_pdi_control);
    const bool was_enabled = sync_manager(sm).enabled;
    set8(at, static_cast<std::uint8_t>(deactivated ? (get8(at) | reg::sm_pdi_deactivate)
                                                   : (get8(at) & ~reg::sm_pdi_deactivate)));
    if (was_enabled != sync_manager(sm).enabled) {
        reset_sync_manager_buffer(sm);
    }
}

// Call this after the message has been copied out: from then on the master may overwrite the
// buffer.
void SlaveController::mailbox_taken(int sm) {
    const std::uint16_t at = reg::sm_register(sm, reg::sm_status);
    set8(at, static_cast<std::uint8_t>(get8(at) &
                                       ~(reg::sm_status_mailbox_full | reg::sm_status_written)));
}

bool SlaveController::mailbox_full(int sm) const {
    return (get8(reg::sm_register(sm, reg::sm_status)) & reg::sm_status_mailbox_full) != 0;
}

// Returns false with nothing changed if the SyncManager is not an enabled read mailbox, its area
// passes the end of memory, or the previous message is still unread. The caller has to keep the
// message and try again, for instance on event_mailbox_emptied. A message longer than the mailbox
// is cut to fit.
bool SlaveController::post_mailbox(int sm, const std::uint8_t* message, std::size_t length) {
    const SyncManagerView view = sync_manager(sm);
    if (!view.enabled || !view.mailbox() || view.master_writes() || mailbox_full(sm) ||
        static_cast<std::size_t>(view.start) + view.length > address_space) {
        return false;
    }
    const std::size_t count = std::min<std::size_t>(length, view.length);
    std::copy(message, message + count, memory_.begin() + view.start);
    // Clears what an earlier, longer message left behind: 16 bytes in a 128-byte mailbox zero
    // bytes 16 to 127.
    std::fill(memory_.begin() + view.start + static_cast<std::ptrdiff_t>(count),
              memory_.begin() + view.start + view.length, std::uint8_t{0});
    const std::uint16_t at = reg::sm_register(sm, reg::sm_status);
    set8(at, static_cast<std::uint8_t>((get8(at) & ~reg::sm_status_read) |
                                       reg::sm_status_mailbox_full | reg::sm_status_written));
    return true;
}

// Does nothing unless the SyncManager is an enabled buffered read area inside memory. An image
// shorter than the area leaves the remaining bytes as they were.
void SlaveController::write_inputs(int sm, const std::uint8_t* image, std::size_t length) {
    const SyncManagerView view = sync_manager(sm);
    if (!view.enabled || view.mailbox() || view.master_writes() ||
        static_cast<std::size_t>(view.start) + view.length > address_space) {
        return;
    }
    const std::size_t count = std::min<std::size_t>(length, view.length);
    std::copy(image, image + count, memory_.begin() + view.start);
    const std::uint16_t at = reg::sm_register(sm, reg::sm_status);
    const std::uint8_t status = get8(at);
    const int last = (status & reg::sm_status_buffer_mask) >> 4;
    const int next = last >= 2 ? 0 : last + 1;
    set8(at, static_cast<std::uint8_t>((status & ~reg::sm_status_buffer_mask) | (next << 4)));
}

// The acknowledge bit is toggled, not set, so call this once per request; a second call would undo
// the first.
void SlaveController::acknowledge_repeat(int sm) {
    const std::uint16_t at = reg::sm_register(sm, reg::sm_pdi_control);
    set8(at, static_cast<std::uint8_t>(get8(at) ^ reg::sm_pdi_repeat_ack));
    repeat_sm_ = -1;
}

// The comparison must come before the store. A new code with an unchanged status is written
// without raising the event bit, which otherwise stays set until the master reads AL Status.
void SlaveController::set_al_status(std::uint16_t status, std::uint16_t code) {
    if (get16(reg::al_status) != status) {
        set16(reg::event_request,
              static_cast<std::uint16_t>(get16(reg::event_request) | reg::event_al_status));
    }
    set16(reg::al_status, status);
    set16(reg::al_status_code, code);
}

// With the power-up values, (2498 + 2) * 40 ns is 100 us per tick, and 1000 ticks give 100000 us.
// The largest register values exceed 32 bits in nanoseconds, hence the 64-bit operands.
std::uint64_t SlaveController::watchdog_time_us() const {
    const std::uint64_t ticks = get16(reg::watchdog_time_process_data);
    const std::uint64_t divider = get16(reg::watchdog_divider);
    return (divider + 2) * 40 * ticks / 1000;  // 40 ns per divider step
}

// The counter stops at 255 instead of wrapping to 0. The status byte returns to 1 with the next
// complete output image on a SyncManager that triggers the watchdog.
void SlaveController::record_watchdog_expiry() {
    set8(reg::watchdog_status_process_data, 0x00);
    const std::uint8_t count = get8(reg::watchdog_counter_process_data);
    if (count < 0xFF) {
        set8(reg::watchdog_counter_process_data, static_cast<std::uint8_t>(count + 1));
    }
}

}  // namespace sim
