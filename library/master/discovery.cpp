// Opening the adapter, discovery of the one slave the system drives, and AL state control.
#include "discovery.h"

#include <algorithm>

#include "datagram.h"
#include "progress.h"
#include "registers.h"
#include "slaves.h"
#include "timer.h"
#include "wire.h"

namespace {

namespace reg = ecat_register;
namespace al_state = ecat_al_state;

constexpr std::uint16_t register_sm0 = reg::sm_register(0, reg::sm_start);
constexpr std::uint16_t register_sm1 = reg::sm_register(1, reg::sm_start);

constexpr int count_timeout_us = 100000;
constexpr int write_timeout_us = ecat_timeout_us::write;
constexpr int read_timeout_us = ecat_timeout_us::read;
constexpr int settle_us = 1000;
// How long discovery waits for INIT without the error indicator after its INIT request:
// as long as the backend gives any state change.
constexpr std::uint32_t init_timeout_us = ecat_timeout_us::state_change;
// How long an error indicator right after an acknowledging request is not yet the verdict.
// A slave's application takes AL Control from its main loop, a few milliseconds after the
// write and some tens on busy firmware; until then the AL status still shows the old state
// with the old indicator. 200 ms covers that with margin, and a slave whose error really
// persists pays no more than that before the check reports it.
constexpr std::uint32_t acknowledge_grace_us = 200000;
constexpr int count_attempts = 3;
// The detection line prints this number whatever the waits below are: the progress lines
// are fixed output that users and tests match, not a description of the code.
constexpr int printed_detection_timeout_us = 20000;

constexpr std::uint16_t station_address_base = 0x1000;

// The gripper family's mailbox SyncManagers.
constexpr std::uint16_t default_write_address = 0x1000;
constexpr std::uint16_t default_read_address = 0x1080;
constexpr std::uint16_t default_mailbox_length = 128;
constexpr std::uint8_t default_write_control = 0x26;
constexpr std::uint8_t default_read_control = 0x22;
constexpr std::uint8_t default_activate = 0x01;

void print_line(const char* text) {
    progress_print("%s\n", text);
}

// Every register access of discovery is repeated when it gets no answer (see
// port_FPRD_confirmed), so one lost frame changes no decision below.
int read_register(ecat_port_record* port, std::uint16_t station_address, std::uint16_t ado,
                  std::uint16_t length, void* data) {
    return port_FPRD_confirmed(port, station_address, ado, length, data, read_timeout_us);
}

std::uint16_t read_u16(ecat_port_record* port, std::uint16_t station_address, std::uint16_t ado,
                       unsigned char (&value)[2]) {
    read_register(port, station_address, ado, 2, value);
    return wire::get_u16(value, 0);
}

int write_u16(ecat_port_record* port, std::uint16_t station_address, std::uint16_t ado,
              std::uint16_t value) {
    unsigned char bytes[2] = {};
    wire::put_u16(bytes, 0, value);
    return port_FPWR_confirmed(port, station_address, ado, 2, bytes, write_timeout_us);
}

void write_u8(ecat_port_record* port, std::uint16_t station_address, std::uint16_t ado,
              std::uint8_t value) {
    port_FPWR_confirmed(port, station_address, ado, 1, &value, write_timeout_us);
}

// One SyncManager's fields, each read on its own into a cleared field, so a read that gets
// no answer shows 0 and never another SyncManager's value.
struct sync_manager_fields {
    unsigned char address[2] = {};
    unsigned char length[2] = {};
    std::uint8_t control = 0;
    std::uint8_t activate = 0;
    std::uint8_t pdi_control = 0;
    bool placement_read = false;  // start address and length both answered
};

void read_sync_manager(ecat_port_record* port, std::uint16_t station_address, std::uint16_t base,
                       sync_manager_fields& sm) {
    const int address_wkc = read_register(port, station_address, base, 2, sm.address);
    const int length_wkc = read_register(
        port, station_address, static_cast<std::uint16_t>(base + reg::sm_length), 2, sm.length);
    sm.placement_read = address_wkc > 0 && length_wkc > 0;
    read_register(port, station_address, static_cast<std::uint16_t>(base + reg::sm_control), 1,
                  &sm.control);
    read_register(port, station_address, static_cast<std::uint16_t>(base + reg::sm_activate), 1,
                  &sm.activate);
    read_register(port, station_address, static_cast<std::uint16_t>(base + reg::sm_pdi_control), 1,
                  &sm.pdi_control);
}

// Reads AL Status until it shows INIT without the error indicator, the slave stops
// answering (nothing to wait for) or the time is up; returns the status read last, which an
// unanswered read leaves in `status`. The first read comes after the settling time, so a
// slave that acts at once sees exactly one. One lost read is not yet silence: a frame can
// be lost on a loaded link, and giving up then lets the PRE-OP request overwrite INIT
// before slow firmware has taken it. A request that no slave confirmed is sent again
// before each read until one does.
std::uint16_t wait_for_init(ecat_port_record* port, std::uint16_t station_address,
                            std::uint16_t request, bool confirmed, unsigned char (&status)[2]) {
    constexpr int unanswered_reads_for_silence = 3;
    deadline until{};
    timer_start(&until, init_timeout_us);
    int unanswered = 0;
    for (;;) {
        busy_sleep_us(settle_us);
        if (!confirmed) {
            confirmed = write_u16(port, station_address, reg::al_control, request) == 1;
        }
        const int wkc =
            port_FPRD(port, station_address, reg::al_status, 2, status, read_timeout_us);
        unanswered = wkc > 0 ? 0 : unanswered + 1;
        const std::uint16_t al_status = wire::get_u16(status, 0);
        if (unanswered >= unanswered_reads_for_silence ||
            (wkc > 0 && (al_status & (reg::al_state_mask | reg::al_error)) == al_state::init) ||
            timer_is_expired(&until)) {
            return al_status;
        }
    }
}

void print_sync_manager(const char* name, const sync_manager_fields& sm) {
    progress_print("    %s (EEPROM): addr=0x%04X, len=%d, ctrl=0x%02X, act=0x%02X, pdi=0x%02X\n",
                   name, wire::get_u16(sm.address, 0), wire::get_u16(sm.length, 0), sm.control,
                   sm.activate, sm.pdi_control);
}

// Counts the slaves with a broadcast read of the Type register; up to three attempts.
int count_slaves(ecat_port_record* port) {
    unsigned char type[2] = {};
    int wkc = no_frame;
    for (int attempt = 0; attempt < count_attempts; ++attempt) {
        wkc = port_BRD(port, 0, reg::type, 2, type, count_timeout_us);
        if (wkc > 0) {
            break;
        }
    }
    return wkc;
}

void configure_mailboxes_manually(ecat_port_record* port, std::uint16_t station_address,
                                  ecat_slave_record& record) {
    write_u16(port, station_address, register_sm0, default_write_address);
    write_u16(port, station_address, register_sm0 + reg::sm_length, default_mailbox_length);
    write_u8(port, station_address, register_sm0 + reg::sm_control, default_write_control);
    write_u8(port, station_address, register_sm0 + reg::sm_activate, default_activate);
    write_u16(port, station_address, register_sm1, default_read_address);
    write_u16(port, station_address, register_sm1 + reg::sm_length, default_mailbox_length);
    write_u8(port, station_address, register_sm1 + reg::sm_control, default_read_control);
    write_u8(port, station_address, register_sm1 + reg::sm_activate, default_activate);
    print_line("    SM0/SM1 configured manually");
    record.mbx_write_address = default_write_address;
    record.mbx_write_length = default_mailbox_length;
    record.mbx_read_address = default_read_address;
    record.mbx_read_length = default_mailbox_length;
}

}  // namespace

int ecat_init(ecat_context_record* context, const char* adapter) {
    return port_open(context->port, adapter, 0);
}

int ecat_close(ecat_context_record* context) {
    return port_close(context->port);
}

int ecat_config_mailbox_slave(ecat_context_record* context, std::uint16_t slave) {
    ecat_port_record* const port = context->port;
    if (slave == 0) {
        return 0;
    }
    progress_print("ecat_discovery: Starting slave detection with timeout=%d us\n",
                   printed_detection_timeout_us);
    *context->slave_count = 0;

    const int wkc = count_slaves(port);
    if (wkc >= context->max_slaves) {
        return too_many_slaves;
    }
    progress_print("ecat_discovery: port_BRD returned wkc=%d\n", wkc);
    if (wkc <= 0) {
        return wkc;
    }
    *context->slave_count = wkc;
    if (wkc < slave) {
        return 0;
    }

    ecat_slave_record& record = context->slaves[slave];
    record.state = al_state::init;
    record.station_address = 0;
    record.acknowledge_requested = false;
    record.request_unconfirmed = false;

    // Auto-increment addressing: the first slave is position 0, the n-th is 1 - n.
    const std::uint16_t station_address = static_cast<std::uint16_t>(slave + station_address_base);
    unsigned char address[2] = {};
    wire::put_u16(address, 0, station_address);
    port_APWR_confirmed(port, static_cast<std::uint16_t>(1 - slave), reg::station_address, 2,
                        address, write_timeout_us);
    record.station_address = station_address;

    unsigned char status[2] = {};
    const bool status_read = read_register(port, station_address, reg::al_status, 2, status) == 1;
    std::uint16_t al_status = wire::get_u16(status, 0);
    progress_print("  Slave %d: Current AL_Status=0x%04X\n", slave, al_status);
    // A slave controller ignores a request to go up while its error indicator is set and not
    // acknowledged, so a pending error (left by a session that ended without closing, say)
    // is acknowledged with the INIT request, also when the slave is in INIT already. A
    // status that could not be read may hide such an error: the request acknowledges too.
    // So the choice never rests on a lost frame: the read and the request are each
    // repeated until the slave answers, and the wait below sends the request again while
    // it is unconfirmed.
    const bool pending_error = (al_status & reg::al_error) != 0 || !status_read;
    if (pending_error || (al_status & reg::al_state_mask) != al_state::init) {
        const std::uint16_t request =
            pending_error ? static_cast<std::uint16_t>(al_state::init | reg::al_error)
                          : al_state::init;
        const bool confirmed = write_u16(port, station_address, reg::al_control, request) == 1;
        // Slow firmware acts on AL Control some milliseconds after the write: 1 ms on, it may
        // still show its old state, and after an acknowledge its old error indicator. The
        // PRE-OP request that follows would overwrite this one before it took effect: an
        // unacknowledged error then blocks it, and a slave that never passed through INIT
        // keeps its mailbox as the last session left it (its repeat detection still holds
        // that session's last counter and drops our first request if it carries the same).
        al_status = wait_for_init(port, station_address, request, confirmed, status);
        progress_print("  Slave %d: After INIT request, AL_Status=0x%04X\n", slave, al_status);
    }

    progress_print("  Reading mailbox SyncManager config from slave %d (EEPROM loaded)\n", slave);
    unsigned char code[2] = {};
    const std::uint16_t status_code = read_u16(port, station_address, reg::al_status_code, code);
    if (status_code != 0) {
        progress_print("    Clearing AL Status Code: 0x%04X\n", status_code);
        write_u16(port, station_address, reg::al_status_code, 0x0000);
        busy_sleep_us(settle_us);
    }

    sync_manager_fields sm0;
    read_sync_manager(port, station_address, register_sm0, sm0);
    print_sync_manager("SM0", sm0);
    record.mbx_write_address = wire::get_u16(sm0.address, 0);
    record.mbx_write_length = wire::get_u16(sm0.length, 0);
    sync_manager_fields sm1;
    read_sync_manager(port, station_address, register_sm1, sm1);
    print_sync_manager("SM1", sm1);
    record.mbx_read_address = wire::get_u16(sm1.address, 0);
    record.mbx_read_length = wire::get_u16(sm1.length, 0);

    // Only the record takes the defaults here, not the slave. A SyncManager whose start
    // address or length went unanswered counts as unread, like an empty one. The two lines
    // say "Zentrak6" although the gripper is a Zentrak1: they are fixed output, like every
    // progress line, so their wording stays.
    if (record.mbx_write_address == 0 || !sm0.placement_read) {
        print_line("    SM0 empty, using default Zentrak6 config");
        record.mbx_write_length = default_mailbox_length;
        record.mbx_write_address = default_write_address;
    }
    if (record.mbx_read_address == 0 || !sm1.placement_read) {
        print_line("    SM1 empty, using default Zentrak6 config");
        record.mbx_read_length = default_mailbox_length;
        record.mbx_read_address = default_read_address;
    }

    unsigned char sm0_address[2] = {};
    if (read_u16(port, station_address, register_sm0, sm0_address) != 0) {
        print_line("    SM0/SM1 already configured by EEPROM, skipping manual config");
    } else {
        print_line("    SM0/SM1 not configured by EEPROM, configuring manually...");
        configure_mailboxes_manually(port, station_address, record);
    }
    return wkc;
}

int ecat_write_state(ecat_context_record* context, std::uint16_t slave) {
    ecat_port_record* const port = context->port;
    if (slave >= context->max_slaves) {
        return 0;
    }
    ecat_slave_record& record = context->slaves[slave];
    record.acknowledge_requested = (record.state & reg::al_error) != 0;
    unsigned char state[2] = {};
    wire::put_u16(state, 0, record.state);
    if (slave == 0) {
        record.request_unconfirmed =
            port_BWR(port, 0, reg::al_control, 2, state, write_timeout_us) <= 0;
    } else {
        // Repeated while unanswered: AL Control takes the same request twice as once.
        record.request_unconfirmed =
            port_FPWR_confirmed(port, record.station_address, reg::al_control, 2, state,
                                write_timeout_us) != 1;
    }
    return 0;
}

std::uint16_t ecat_state_check(ecat_context_record* context, std::uint16_t slave,
                               std::uint16_t requested_state, int timeout) {
    ecat_port_record* const port = context->port;
    if (slave > *context->slave_count) {
        return 0;
    }
    ecat_slave_record& record = context->slaves[slave];
    const std::uint32_t wait = timeout > 0 ? static_cast<std::uint32_t>(timeout) : 0U;
    deadline until{};
    timer_start(&until, wait);
    // Right after an acknowledging request a slow slave still shows the error indicator it
    // is being asked to drop: within the grace period that is no verdict.
    deadline grace_end{};
    const bool acknowledging = record.acknowledge_requested;
    timer_start(&grace_end, acknowledging ? std::min(acknowledge_grace_us, wait) : 0U);
    record.acknowledge_requested = false;
    bool status_unanswered = false;
    const std::uint16_t request = record.state;
    unsigned char code[2] = {};
    for (;;) {
        if (record.request_unconfirmed) {
            // The request is the record's state until this check overwrites it below.
            record.state = request;
            ecat_write_state(context, slave);
            // A slave that missed the first request acts on this one once it got through:
            // its grace counts from then (still within this check's time-out). One that
            // never gets through has the grace of the first.
            if (record.acknowledge_requested && !record.request_unconfirmed) {
                timer_start(&grace_end, std::min(acknowledge_grace_us, wait));
            }
            record.acknowledge_requested = false;
        }
        unsigned char status[2] = {};
        int status_wkc = 0;
        if (slave != 0) {
            status_wkc =
                port_FPRD(port, record.station_address, reg::al_status, 2, status, read_timeout_us);
            port_FPRD(port, record.station_address, reg::al_status_code, 2, code, read_timeout_us);
            record.al_status_code = wire::get_u16(code, 0);
        } else {
            // The OR of all slaves' states.
            status_wkc = port_BRD(port, 0, reg::al_status, 2, status, read_timeout_us);
        }
        // A link that was silent and answers again shows the state from before the request
        // reached the slave: the grace counts from now, and the request goes again (at the
        // top of the loop) while it is unconfirmed.
        const bool answered = status_wkc > 0;
        if (answered && status_unanswered && acknowledging) {
            timer_start(&grace_end, std::min(acknowledge_grace_us, wait));
        }
        status_unanswered = !answered;
        const std::uint16_t al_status = wire::get_u16(status, 0);
        const bool error = (al_status & reg::al_error) != 0;
        // The state seen, with the error indicator when it is set: PRE-OP with an error
        // (0x12) is not the PRE-OP asked for, and a caller comparing with the request must
        // not take it for that.
        const auto seen = static_cast<std::uint16_t>(
            al_status & (reg::al_state_mask | (error ? reg::al_error : 0)));
        if (error && timer_is_expired(&grace_end)) {
            record.state = al_status;
            record.request_unconfirmed = false;
            return seen;
        }
        if (!error && (al_status & reg::al_state_mask) == requested_state) {
            record.state = requested_state;
            record.request_unconfirmed = false;
            return requested_state;
        }
        busy_sleep_us(settle_us);
        if (timer_is_expired(&until)) {
            record.state = error ? al_status : seen;
            record.request_unconfirmed = false;
            return seen;
        }
    }
}
