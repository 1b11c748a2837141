// The EtherCAT segment this process drives: the adapter, its port, the master layer's
// context and slave table, the one cycle thread that exchanges every open gripper's
// images, and the lock that keeps a second process off the adapter. Each open gripper is
// a member of its cycle (a slot); the segment opens with the first gripper on an adapter
// and closes with the last.
//
// Threads and the master layer. The segment owns its master's state (port, slave table,
// context). The master layer (discovery, state control, the CoE mailbox, the slave table)
// is used by one thread at a time, and this is where that is enforced: every bring-up and
// every shutdown of a gripper runs under master(), and context() is used only under it. The cycle
// thread never takes that lock; it only sends its three frames a cycle through the port,
// whose services are safe beside other threads' (index and receive locks). So a gripper
// opens or closes while the others keep every cycle.
//
// For a scan of a driven adapter: Segment::find(adapter) returns shared ownership of the
// segment, which keeps its port open until released (a close waits for it); run read
// datagrams through port() with the port_ services, which the cycle thread and a
// bring-up share safely. Take master() as well for anything that touches the slave
// table. Never write to a slave of a running segment.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bus.h"
#include "platform/adapter_lock.h"
#include "platform/cycle_wait.h"

struct ecat_port_record;
struct ecat_context_record;
struct ecat_master_state;

namespace k7 {

class Segment {
  public:
    // Grippers one cycle exchanges at most (its three frames hold this many with room).
    static constexpr int max_members = 32;
    // The cycle's period.
    static constexpr int period_us = 10000;

    // The segment this process drives on `adapter`, or a new one on it: capture library
    // loaded, adapter locked for this process and opened. Throws std::invalid_argument
    // for a missing name, std::runtime_error with the final text otherwise: the capture
    // library's or adapter's failure, another process holding the adapter, or
    // failure::master_in_use while this process drives another adapter.
    static std::shared_ptr<Segment> open(const char* adapter);
    // The segment this process drives on `adapter`, or null.
    static std::shared_ptr<Segment> find(const char* adapter);

    ~Segment();
    Segment(const Segment&) = delete;
    Segment& operator=(const Segment&) = delete;

    ecat_port_record* port() const;

    // Serialises the use of the master layer: bring-ups, shutdowns and scans. The master
    // functions (discovery, state control, CoE) take context(), and only while this is held.
    std::unique_lock<std::mutex> master() { return std::unique_lock<std::mutex>(master_mutex_); }
    ecat_context_record* context() const;

    // From now on the cycle exchanges this gripper's images each period, at station
    // address `address`. Throws std::runtime_error when the cycle is full.
    void join_cycle(CycleMember& member, std::uint16_t address);
    // Takes it out; returns once no cycle is using it any more.
    void leave_cycle(CycleMember& member);

    // Whether an open gripper of this process is at station address `address`.
    bool runs_gripper_at(std::uint16_t address) const;

    // For benchmarks, of the last cycles with grippers (at most exchange_log_size, oldest
    // first), in microseconds: the time each spent in its three exchanges, and the time
    // from the start of the cycle before (0 for the first one).
    static constexpr int exchange_log_size = 4096;
    std::vector<std::uint32_t> recent_exchange_us() const;
    std::vector<std::uint32_t> recent_period_us() const;

  private:
    struct Member {
        std::atomic<CycleMember*> member{nullptr};
        std::atomic<std::uint16_t> address{0};
    };

    explicit Segment(std::string adapter);
    void run();

    std::string adapter_;
    const std::unique_ptr<ecat_master_state> master_state_;
    std::unique_ptr<AdapterLock> lock_;
    bool port_open_ = false;  // set by open() under the registry lock
    std::mutex master_mutex_;
    std::array<Member, max_members> members_;
    std::array<std::atomic<std::uint32_t>, exchange_log_size> exchange_us_{};
    std::array<std::atomic<std::uint32_t>, exchange_log_size> period_us_{};
    std::atomic<std::uint64_t> exchanges_{0};
    std::atomic<std::uint64_t> begun_{0};
    std::atomic<std::uint64_t> done_{0};
    std::atomic<bool> stop_{false};
    std::mutex start_mutex_;  // starts the cycle thread once
    CycleWait pause_;
    std::thread cycle_;
};

}  // namespace k7
