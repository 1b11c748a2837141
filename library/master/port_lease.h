// Which adapter the process's own port is open on, and leases through which a scan reads
// from that port while a gripper runs on it. A lease keeps the port open: the close waits
// until the last lease is returned, which a scan does within its bounded time.
#pragma once

#include <memory>

struct ecat_port_record;

// Called by ecat_init once the port is open, and by ecat_close before it closes the port.
void process_port_opened(const char* adapter);
void process_port_closing();

class ProcessPortLease {
  public:
    virtual ~ProcessPortLease() = default;
    virtual ecat_port_record* port() const = 0;
};

// A lease on the process's port when it is open on `adapter`, else null.
std::unique_ptr<ProcessPortLease> lease_process_port(const char* adapter);
