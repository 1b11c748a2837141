// The master's process-wide state: the master context and the slave table.
#pragma once

#include <cstdint>

struct ecat_port_record;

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
};

struct ecat_context_record {
    ecat_port_record* port;
    ecat_slave_record* slaves;
    int* slave_count;
    int max_slaves;
    // CoE emergency messages the SDO transfers met in the read mailbox and consumed, since
    // process start (wraps).
    std::uint32_t emergency_count;
};

extern ecat_slave_record ecat_slave[ecat_max_slaves];
extern int ecat_slavecount;  // slaves that answered the last discovery broadcast
extern ecat_context_record ecat_context;
