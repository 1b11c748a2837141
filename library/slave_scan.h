// The read-only scan of one adapter: every slave's state, AL status code, SII identity and
// link health, through the process's port when a gripper runs on the adapter, else through
// a port of the scan's own.
#pragma once

#include <string>
#include <vector>

#include "mxk7.h"

namespace k7 {

// The entries of one adapter: one per slave in position order, or one adapter entry
// (position -1) with the reason nothing was read. Never throws for what the adapter or
// the slaves do.
std::vector<mxk7_slave_info> scan_adapter(const std::string& adapter,
                                          const std::string& description);

struct adapter_name {
    std::string name;
    std::string description;
};

// Every adapter read side by side, the entries in the adapters' order.
std::vector<mxk7_slave_info> scan_adapters(const std::vector<adapter_name>& adapters);

// Whether a device name is the gripper's.
bool names_gripper(const std::string& device_name);

}  // namespace k7
