// A master's state: its port, the slave table and the context that ties them together.
#pragma once

#include <cstdint>

#include "port.h"

constexpr int ecat_max_slaves = 200;

// Record 0 stands for all slaves together; record n (1..199) is the n-th slave from the
// master, so physical position p is record p + 1, with station address n + 0x1000.
struct ecat_slave_record {
    std::uint16_t state;             // state to request / state observed (| 0x10 on error)
    std::uint16_t al_status_code;    // AL Status Code last read by ecat_state_check
    std::uint16_t station_address;   // configured station address given at discovery
    std::uint16_t mbx_write_length;  // SyncManager 0, master to slave; 0 = no mailbox
    std::uint16_t mbx_write_address;
    std::uint16_t mbx_read_length;  // SyncManager 1, slave to master
    std::uint16_t mbx_read_address;
    // Set by ecat_write_state when the request carried the error acknowledge (0x10), taken
    // back by the next ecat_state_check, which then allows slow firmware its grace period.
    bool acknowledge_requested;
    // Set by ecat_write_state when no attempt of the request was confirmed by the slave;
    // ecat_state_check then sends it again while the state is not reached.
    bool request_unconfirmed;
};

struct ecat_context_record {
    ecat_port_record* port;
    ecat_slave_record* slaves;
    int* slave_count;
    int max_slaves;
    // CoE emergency messages the SDO transfers met in the read mailbox and consumed, since
    // process start (wraps).
    std::uint32_t emergency_count;
    // Per slave the mailbox counter used last (1..7; 0 before the first message). Kept for
    // the life of the process: a slave that did not pass through INIT still knows the last
    // one, and takes a message that carries it again for a repeat.
    std::uint8_t mailbox_counter[ecat_max_slaves];
};

// One master's whole state: the port, the slave table with its count (slaves that answered
// the last discovery broadcast) and the context, which every master function takes. All
// of it starts zeroed. The functions that take it expect one thread at a time, except the
// port's services, which are safe beside each other; its owner enforces that.
struct ecat_master_state {
    ecat_port_record port{};
    ecat_slave_record slaves[ecat_max_slaves]{};
    int slave_count = 0;
    ecat_context_record context{&port, slaves, &slave_count, ecat_max_slaves, 0, {}};

    ecat_master_state() = default;
    ecat_master_state(const ecat_master_state&) = delete;
    ecat_master_state& operator=(const ecat_master_state&) = delete;
};

// Returns that state to what it is at the start (the port's buffer states and index
// rotation included; the capture stays as it is), with no transfer under way. For tests,
// which would otherwise reset it field by field.
void ecat_reset_master_state(ecat_master_state* master);
