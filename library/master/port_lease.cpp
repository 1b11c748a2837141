/*
 * Guards the port's adapter name with a shared mutex that each lease holds in shared mode, so
 * opening and closing wait until every lease is destroyed. Closing clears the name, and later
 * requests get null.
 */
#include "port_lease.h"

#include <mutex>
#include <shared_mutex>
#include <string>

#include "port.h"

namespace {

std::shared_mutex port_use;  // shared: leases; exclusive: open and close
std::string open_adapter;    // empty while the process's port is closed

class Lease final : public ProcessPortLease {
  public:
    Lease() : hold_(port_use) {}
    ecat_port_record* port() const override { return &ecat_port; }

  private:
    std::shared_lock<std::shared_mutex> hold_;
};

}  // namespace

void process_port_opened(const char* adapter) {
    const std::unique_lock<std::shared_mutex> hold(port_use);
    open_adapter = adapter != nullptr ? adapter : "";
}

void process_port_closing() {
    const std::unique_lock<std::shared_mutex> hold(port_use);
    open_adapter.clear();
}

std::unique_ptr<ProcessPortLease> lease_process_port(const char* adapter) {
    // Locked before the name is read; on a mismatch, returning null destroys the lease and
    // releases the lock.
    auto lease = std::make_unique<Lease>();
    if (adapter == nullptr || open_adapter.empty() || open_adapter != adapter) {
        return nullptr;
    }
    return lease;
}
