// Network interfaces of the current network namespace: the veth pair the simulator and the
// master meet on. Each call throws std::runtime_error with the kernel's reason.
#pragma once

#include <chrono>
#include <string>

namespace simrunner {

// Makes the pair, both ends down.
void add_veth_pair(const std::string& name, const std::string& peer);
// Deletes an interface; a veth end takes its peer with it. No error if it is gone.
void delete_link(const std::string& name);
void set_link_up(const std::string& name);
// No IPv6 on the interface, so nothing but the test's own frames is sent on it.
// Best effort: a kernel without IPv6 sends none anyway.
void disable_ipv6(const std::string& name);
// Waits (bounded) until the kernel reports the interface operationally up: until then a
// new or re-enabled veth end drops what is sent on it.
bool wait_until_running(const std::string& name, std::chrono::milliseconds bound);

}  // namespace simrunner
