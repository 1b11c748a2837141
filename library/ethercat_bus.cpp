// The EtherCAT backend of a physical gripper: one gripper's link to the process's
// segment (ethercat_segment.h), and the adapter listing.
//
// The link brings its gripper up and takes it down through the master layer, always
// under the segment's master() lock, which keeps the layer to one thread at a time while
// the segment's cycle thread runs the other grippers' exchanges beside it.
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "bus.h"
#include "command_frame.h"
#include "error_text.h"
#include "ethercat_exchange.h"
#include "ethercat_segment.h"
#include "failure_texts.h"
#include "master/coe.h"
#include "master/datagram.h"
#include "master/discovery.h"
#include "master/pcap_runtime.h"
#include "master/port.h"
#include "master/registers.h"
#include "master/slaves.h"
#include "mxk7.h"
#include "platform/cycle_wait.h"
#include "wire.h"

namespace k7 {
namespace {

namespace reg = ecat_register;
namespace al_state = ecat_al_state;

constexpr int sdo_timeout_us = 50000;
constexpr auto op_deadline = std::chrono::milliseconds(500);
constexpr auto op_poll_pause = std::chrono::milliseconds(2);

// Slave numbers start at 1 and the table has 200 records.
constexpr int highest_station = 198;

constexpr char gripper_name[] = "Zentrak1";
constexpr unsigned device_name_capacity = 32;
constexpr int max_pdo_entries = 15;

// The fixed process-data layout, one row per direction; index 0 outputs, 1 inputs.
struct pdo_direction {
    std::uint16_t assignment;  // 0x1C12 / 0x1C13
    std::uint16_t pdo;         // the one mapping object assigned
    std::uint32_t entry1;      // the 2-byte length field
    std::uint32_t entry2;      // the 24 bytes behind it
    int sync_manager;          // 2 outputs, 3 inputs
    std::uint16_t image_start;
    std::uint8_t sm_control;
};

constexpr std::array<pdo_direction, 2> layout = {{
    // Buffered, written by the master, event to the application, watchdog trigger on.
    {0x1C12, 0x1600, 0x70000110, 0x700002C0, 2, output_image_address, 0x64},
    // Buffered, read by the master, event to the application.
    {0x1C13, 0x1A00, 0x60000110, 0x600002C0, 3, input_image_address, 0x20},
}};

constexpr std::uint16_t process_image_length = 26;

[[noreturn]] void fail(const char* text) {
    throw std::runtime_error(text);
}

class GripperLink final : public Bus {
  public:
    GripperLink() = default;
    GripperLink(const GripperLink&) = delete;
    GripperLink& operator=(const GripperLink&) = delete;
    ~GripperLink() override;

    void open(const char* adapter, int station);

    int exchange(const command_frame& frame, mxk7_status& status) override;
    int upload(unsigned short index, unsigned char subindex, unsigned char* buffer,
               unsigned size) override;
    void activate() override;
    int period_us() const override { return Segment::period_us; }
    bool join_cycle(CycleMember& member) override;
    void leave_cycle() override;

  private:
    // FPRD/FPWR to the selected slave's station address.
    class Registers final : public station_registers {
      public:
        Registers(ecat_port_record* port, std::uint16_t station_address)
            : port_(port), station_address_(station_address) {}
        int read(std::uint16_t address, std::uint16_t length, void* data, int timeout_us) override {
            return port_FPRD(port_, station_address_, address, length, data, timeout_us);
        }
        int write(std::uint16_t address, std::uint16_t length, const void* data,
                  int timeout_us) override {
            return port_FPWR(port_, station_address_, address, length, data, timeout_us);
        }

      private:
        ecat_port_record* port_;
        std::uint16_t station_address_;
    };

    void request_state(std::uint16_t state);
    std::uint16_t await_state(std::uint16_t state);
    // Reads an object of 1, 2 or 4 bytes; good only when exactly that width came back.
    bool read_object(std::uint16_t index, std::uint8_t subindex, int width, std::uint32_t& value);
    bool write_byte(std::uint16_t index, std::uint8_t subindex, std::uint8_t value);
    bool is_gripper();
    void check_direction(int pass);
    void await_op();

    std::shared_ptr<Segment> segment;
    CycleMember* member = nullptr;
    std::uint16_t slave = 0;
    std::uint16_t station_address = 0;
    bool activated = false;
    bool reduced_assignment[2] = {false, false};
};

void GripperLink::open(const char* adapter, int station) {
    segment = Segment::open(adapter);
    const auto master = segment->master();
    // A negative station never comes through mxk7_open; it would wrap to slave 0, which
    // stands for all slaves together.
    if (station < 0 || station > highest_station) {
        fail(failure::position_not_found);
    }
    const auto number = static_cast<std::uint16_t>(station + 1);
    if (station >= ecat_config_mailbox_slave(segment->context(), number)) {
        fail(failure::position_not_found);
    }
    slave = number;
    station_address = segment->context()->slaves[slave].station_address;

    request_state(al_state::pre_op);
    if (await_state(al_state::pre_op) != al_state::pre_op) {
        fail(failure::no_pre_op);
    }
    if (!is_gripper()) {
        fail(failure::not_a_gripper);
    }
}

// The name must be "Zentrak1" followed by a zero byte; the zero fill behind the 32 bytes
// asked for supplies the terminator of a name that fills them exactly.
bool GripperLink::is_gripper() {
    unsigned char name[device_name_capacity + 1] = {};
    int size = static_cast<int>(device_name_capacity);
    if (coe_sdo_read(segment->context(), slave, 0x1008, 0, false, &size, name, sdo_timeout_us) <=
        0) {
        return false;
    }
    if (size < 1 || size > static_cast<int>(device_name_capacity)) {
        return false;
    }
    return std::memcmp(name, gripper_name, sizeof gripper_name) == 0;
}

void GripperLink::activate() {
    const auto master = segment->master();
    activated = true;  // from here on the destructor takes the slave back to PRE-OP
    check_direction(0);
    check_direction(1);

    request_state(al_state::safe_op);
    if (await_state(al_state::safe_op) != al_state::safe_op) {
        fail(failure::no_safe_op);
    }
    const command_frame query = query_frame();
    // Register writes of the open are repeated while unanswered (port_FPWR_confirmed).
    if (port_FPWR_confirmed(segment->port(), station_address, output_image_address,
                            process_image_length, query.data(), ecat_timeout_us::write) != 1) {
        fail(failure::initial_write_failed);
    }
    request_state(al_state::op);
    await_op();
}

// Verifies one direction's assignment and mapping, reduces a second, empty slot away and
// sets up its SyncManager.
void GripperLink::check_direction(int pass) {
    const pdo_direction& d = layout[static_cast<std::size_t>(pass)];
    std::uint32_t count = 0;
    if (!read_object(d.assignment, 0, 1, count) || count < 1 || count > 2) {
        fail(failure::invalid_pdo_assignment);
    }
    std::uint32_t assigned = 0;
    if (!read_object(d.assignment, 1, 2, assigned) || assigned != d.pdo) {
        fail(failure::invalid_pdo_assignment);
    }
    std::uint32_t entries = 0;
    if (!read_object(d.pdo, 0, 1, entries) || entries < 2 || entries > max_pdo_entries) {
        fail(failure::invalid_pdo_assignment);
    }
    for (std::uint32_t i = 1; i <= entries; ++i) {
        const std::uint32_t expected = i == 1 ? d.entry1 : i == 2 ? d.entry2 : 0;
        std::uint32_t entry = 0;
        if (!read_object(d.pdo, static_cast<std::uint8_t>(i), 4, entry) || entry != expected) {
            fail(failure::unexpected_pdo_map);
        }
    }
    if (count == 2) {
        std::uint32_t extra = 0;
        if (!read_object(d.assignment, 2, 2, extra) || extra != 0) {
            fail(failure::extra_pdo_not_empty);
        }
        // Recorded before the write, so the destructor restores the count even when the
        // write landed but its confirmation got lost.
        reduced_assignment[pass] = true;
        if (!write_byte(d.assignment, 0, 1)) {
            fail(failure::single_slot_refused);
        }
        std::uint32_t now = 0;
        if (!read_object(d.assignment, 0, 1, now) || now != 1) {
            fail(failure::single_slot_refused);
        }
    }

    unsigned char sm_record[reg::sync_manager_block] = {};
    wire::put_u16(sm_record, reg::sm_start, d.image_start);
    wire::put_u16(sm_record, reg::sm_length, process_image_length);
    wire::put_u8(sm_record, reg::sm_control, d.sm_control);
    wire::put_u8(sm_record, reg::sm_activate, 0x01);  // enable
    const std::uint16_t sm_address = reg::sm_register(d.sync_manager, reg::sm_start);
    if (port_FPWR_confirmed(segment->port(), station_address, sm_address, sizeof sm_record,
                            sm_record, ecat_timeout_us::write) != 1) {
        fail(failure::sync_manager_failed);
    }
}

// Waits at most 500 ms for plain OP, feeding the SyncManager watchdog with the query
// image meanwhile. An unanswered status read neither succeeds nor fails.
void GripperLink::await_op() {
    CycleWait pause;  // never stopped: each pause lasts its full length
    const command_frame query = query_frame();
    const auto deadline = monotonic::now() + op_deadline;
    for (;;) {
        unsigned char al_status[2] = {};
        if (port_FPRD(segment->port(), station_address, reg::al_status, sizeof al_status, al_status,
                      exchange_timeout_us) == 1) {
            const std::uint16_t value = wire::get_u16(al_status, 0);
            if (value == al_state::op) {
                return;
            }
            if ((value & reg::al_error) != 0) {
                fail(failure::no_op);
            }
        }
        port_FPWR(segment->port(), station_address, output_image_address, process_image_length,
                  query.data(), exchange_timeout_us);
        pause.until(monotonic::now() + op_poll_pause);
        if (monotonic::now() >= deadline) {
            fail(failure::no_op);
        }
    }
}

bool GripperLink::join_cycle(CycleMember& cycle_member) {
    segment->join_cycle(cycle_member, station_address);
    member = &cycle_member;
    return true;
}

void GripperLink::leave_cycle() {
    if (member != nullptr) {
        segment->leave_cycle(*member);
        member = nullptr;
    }
}

// Only for a link whose handle runs no shared cycle (tests and benchmarks of one
// gripper): the three datagrams one after the other, as the segment's cycle sends them
// for a gripper alone.
int GripperLink::exchange(const command_frame& frame, mxk7_status& status) {
    Registers registers(segment->port(), station_address);
    return exchange_cycle(registers, frame, status);
}

int GripperLink::upload(unsigned short index, unsigned char subindex, unsigned char* buffer,
                        unsigned size) {
    const auto master = segment->master();
    int n = static_cast<int>(size);
    if (coe_sdo_read(segment->context(), slave, index, subindex, false, &n, buffer,
                     sdo_timeout_us) <= 0) {
        return 0;
    }
    if (n <= 0 || static_cast<unsigned>(n) > size) {
        return 0;
    }
    return n;
}

GripperLink::~GripperLink() {
    leave_cycle();
    if (segment == nullptr) {
        return;
    }
    // Only this slave goes back to PRE-OP and gets its assignment counts back; the others
    // run on. The segment closes the adapter when its last gripper lets go of it.
    const auto master = segment->master();
    if (activated) {
        // With the acknowledge bit, so a pending error does not block the request.
        request_state(al_state::pre_op | reg::al_error);
        if (await_state(al_state::pre_op) == al_state::pre_op) {
            for (int pass = 0; pass < 2; ++pass) {
                if (!reduced_assignment[pass]) {
                    continue;
                }
                const std::uint16_t assignment = layout[static_cast<std::size_t>(pass)].assignment;
                if (write_byte(assignment, 0, 2)) {
                    std::uint32_t ignored = 0;
                    read_object(assignment, 0, 1, ignored);
                }
            }
        }
    }
}

void GripperLink::request_state(std::uint16_t state) {
    segment->context()->slaves[slave].state = state;
    ecat_write_state(segment->context(), slave);
}

std::uint16_t GripperLink::await_state(std::uint16_t state) {
    return ecat_state_check(segment->context(), slave, state, ecat_timeout_us::state_change);
}

bool GripperLink::read_object(std::uint16_t index, std::uint8_t subindex, int width,
                              std::uint32_t& value) {
    unsigned char bytes[4] = {};
    int size = width;
    if (coe_sdo_read(segment->context(), slave, index, subindex, false, &size, bytes,
                     sdo_timeout_us) <= 0 ||
        size != width) {
        return false;
    }
    value = wire::get_u32(bytes, 0);
    return true;
}

bool GripperLink::write_byte(std::uint16_t index, std::uint8_t subindex, std::uint8_t value) {
    return coe_sdo_write(segment->context(), slave, index, subindex, false, 1, &value,
                         sdo_timeout_us) > 0;
}

}  // namespace

std::unique_ptr<Bus> open_bus(int /*master*/, int station, const char* adapter) {
    // A failure destroys the half-opened bus here, which closes the adapter if it was
    // opened and sends no state request.
    auto bus = std::make_unique<GripperLink>();
    bus->open(adapter, station);
    return bus;
}

}  // namespace k7

extern "C" MXK7_API int MXK7_CALL mxk7_list_adapters(mxk7_adapter_callback callback, void* user,
                                                     char* error) {
    char message[PCAP_ERRBUF_SIZE] = {};
    if (callback == nullptr) {
        k7::copy_error(error, k7::failure::missing_adapter_callback);
        return -1;
    }
    pcap_if_t* list = nullptr;
    if (pcap_findalldevs(&list, message) != 0) {
        k7::copy_error(error, message);
        return -1;
    }
    if (list == nullptr) {
        return 0;
    }
    // The list is released on every way out, also when the callback throws.
    std::unique_ptr<pcap_if_t, void (*)(pcap_if_t*)> owner(list, pcap_freealldevs);
    for (const pcap_if_t* entry = list; entry != nullptr; entry = entry->next) {
        if (entry->name == nullptr || entry->name[0] == '\0') {
            continue;
        }
        callback(entry->name, entry->description != nullptr ? entry->description : "", user);
    }
    return 0;
}
