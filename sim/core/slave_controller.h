// One EtherCAT slave controller: its 64 KiB address space (registers and process RAM)
// with the access rules a master meets through datagrams (read-only registers,
// SyncManager-guarded buffers and their status bits), and the slave-side (PDI) view that
// the slave's application uses. It makes no decisions of its own: state requests, mailbox
// messages and output images are reported as events for the application to handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

// Events raised by master accesses, collected until take_events().
enum controller_event : unsigned {
    event_al_control = 1u << 0,        // AL Control was written
    event_mailbox_received = 1u << 1,  // a write mailbox was completely written (now full)
    event_mailbox_emptied = 1u << 2,   // a read mailbox was completely read (now empty)
    event_outputs = 1u << 3,           // a buffered write SyncManager received a whole image
    event_repeat_request = 1u << 4,    // a repeat request bit was toggled
};

struct SyncManagerView {
    std::uint16_t start = 0;
    std::uint16_t length = 0;
    std::uint8_t control = 0;
    bool activated = false;  // the master's activate bit
    bool enabled = false;    // activated, not deactivated by the slave, length > 0
    bool mailbox() const;
    bool master_writes() const;
    bool covers(std::uint32_t address) const;
};

class SlaveController {
  public:
    SlaveController();

    // Master side. Each returns true when the access counts for the working counter.
    // read_or merges the bytes into data with OR, as a broadcast read does.
    bool read(std::uint16_t address, std::uint8_t* data, std::size_t length, bool merge_or);
    bool write(std::uint16_t address, const std::uint8_t* data, std::size_t length,
               std::uint64_t now_us);
    unsigned take_events();
    // The interrupt bits this slave ORs into a passing datagram's IRQ field.
    std::uint16_t irq() const;

    // Slave side: plain access, no protection, no events.
    std::uint8_t get8(std::uint16_t address) const { return memory_[address]; }
    std::uint16_t get16(std::uint16_t address) const;
    void set8(std::uint16_t address, std::uint8_t value) { memory_[address] = value; }
    void set16(std::uint16_t address, std::uint16_t value);
    const std::uint8_t* at(std::uint16_t address) const { return &memory_[address]; }

    SyncManagerView sync_manager(int sm) const;
    // Deactivates or re-activates a SyncManager from the slave side (PDI control bit 0).
    void set_sync_manager_deactivated(int sm, bool deactivated);
    // The write mailbox has been taken by the application: empty again.
    void mailbox_taken(int sm);
    bool mailbox_full(int sm) const;
    // Places a message into an empty read mailbox, zero-filled to its length.
    bool post_mailbox(int sm, const std::uint8_t* message, std::size_t length);
    // Writes a whole input image into a buffered read SyncManager's area.
    void write_inputs(int sm, const std::uint8_t* image, std::size_t length);
    void acknowledge_repeat(int sm);
    int repeat_requested() const { return repeat_sm_; }  // SyncManager number, -1 if none

    void set_al_status(std::uint16_t status, std::uint16_t code);
    // Time of the last output image on a SyncManager with watchdog trigger, 0 if none.
    std::uint64_t last_watchdog_trigger_us() const { return watchdog_trigger_us_; }
    // Process-data watchdog time in microseconds from its registers; 0 when disabled.
    std::uint64_t watchdog_time_us() const;
    void record_watchdog_expiry();

    // The SII EEPROM behind the EEPROM interface (0x0500-0x050F); none: reads give 0xFFFF.
    void set_sii(std::vector<std::uint16_t> image);

  private:
    // Per SyncManager: may the master's read (or write) reach its buffer now?
    void sync_manager_access(bool master_writes, bool* allowed) const;
    bool register_writable(std::uint16_t address) const;
    // The EEPROM control word: the master sets the write enable and the command bits.
    void write_eeprom_control(std::uint16_t address, std::uint8_t value);
    void write_sync_manager_byte(std::uint16_t address, std::uint8_t value);
    void reset_sync_manager_buffer(int sm);
    int sync_manager_at(std::uint32_t address) const;

    std::vector<std::uint8_t> memory_;
    unsigned events_ = 0;
    int repeat_sm_ = -1;
    std::uint64_t watchdog_trigger_us_ = 0;
    std::vector<std::uint16_t> sii_;
};

}  // namespace sim
