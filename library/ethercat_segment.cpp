#include "ethercat_segment.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <stdexcept>

#include "failure_texts.h"
#include "master/discovery.h"
#include "master/pcap_api.h"
#include "master/pcap_runtime.h"
#include "master/port.h"
#include "master/slaves.h"
#include "platform/capture_texts.h"
#include "platform/library_thread.h"
#include "platform/thread_priority.h"
#include "segment_exchange.h"

namespace k7 {
namespace {

constexpr auto cycle_period = std::chrono::microseconds(Segment::period_us);
// A cycle ends within its three exchanges' time-outs; a leaving member waits no longer
// than this for the one under way.
constexpr auto leave_patience = std::chrono::seconds(2);

// The segments of the process: at most one, as a process drives one adapter at a time.
// `alive` stays
// set until the segment's destructor has closed the port, so a new open waits for that
// rather than opening the port under the closing one.
std::mutex registry_mutex;
std::condition_variable registry_changed;
std::weak_ptr<Segment> current;
const Segment* alive = nullptr;
// What the master's context counts for the life of the process, handed from a closing
// segment to the next: each slave's mailbox counter used last (a slave that did not pass
// through INIT still knows it, and would take a new message carrying it for a repeat),
// and the CoE emergencies consumed.
std::uint8_t carried_mailbox_counters[ecat_max_slaves] = {};
std::uint32_t carried_emergency_count = 0;

}  // namespace

std::shared_ptr<Segment> Segment::open(const char* adapter) {
    if (adapter == nullptr || adapter[0] == '\0') {
        throw std::invalid_argument(adapter_missing_text());
    }
    std::unique_lock<std::mutex> registry(registry_mutex);
    for (;;) {
        if (std::shared_ptr<Segment> running = current.lock()) {
            if (running->adapter_ != adapter) {
                throw std::runtime_error(failure::master_in_use);
            }
            return running;
        }
        if (alive == nullptr) {
            break;
        }
        registry_changed.wait_for(registry, std::chrono::milliseconds(100));
    }
    char message[PCAP_ERRBUF_SIZE] = {};
    if (pcap_runtime_load(message) == 0) {
        throw std::runtime_error(capture_unavailable_text(message));
    }
    std::shared_ptr<Segment> segment(new Segment(adapter));
    // A stand-in capture of the tests is this process's own: nobody else can drive it.
    if (pcap_api_module() != nullptr) {
        segment->lock_ = lock_adapter(adapter);
    }
    ecat_context_record* const context = segment->context();
    std::memcpy(context->mailbox_counter, carried_mailbox_counters,
                sizeof context->mailbox_counter);
    context->emergency_count = carried_emergency_count;
    if (ecat_init(context, adapter) == 0) {
        throw std::runtime_error(
            adapter_open_failed_text(adapter, port_open_error(segment->port())));
    }
    segment->port_open_ = true;
    alive = segment.get();
    current = segment;
    return segment;
}

std::shared_ptr<Segment> Segment::find(const char* adapter) {
    std::lock_guard<std::mutex> registry(registry_mutex);
    std::shared_ptr<Segment> running = current.lock();
    if (running == nullptr || adapter == nullptr || running->adapter_ != adapter) {
        return nullptr;
    }
    return running;
}

Segment::Segment(std::string adapter)
    : adapter_(std::move(adapter)), master_state_(std::make_unique<ecat_master_state>()) {}

Segment::~Segment() {
    stop_.store(true);
    pause_.request_stop();
    {
        std::lock_guard<std::mutex> start(start_mutex_);
        if (cycle_.joinable()) {
            cycle_.join();
        }
    }
    // A segment whose open failed never opened the port; open() still holds the registry.
    if (!port_open_) {
        return;
    }
    std::lock_guard<std::mutex> registry(registry_mutex);
    ecat_close(context());
    std::memcpy(carried_mailbox_counters, context()->mailbox_counter,
                sizeof carried_mailbox_counters);
    carried_emergency_count = context()->emergency_count;
    alive = nullptr;
    lock_.reset();
    registry_changed.notify_all();
}

ecat_port_record* Segment::port() const {
    return &master_state_->port;
}

ecat_context_record* Segment::context() const {
    return &master_state_->context;
}

void Segment::join_cycle(CycleMember& member, std::uint16_t address) {
    // Joins and the thread's start are serialised among callers; the cycle thread never
    // takes this lock, it reads a member and then its address.
    std::lock_guard<std::mutex> start(start_mutex_);
    if (!cycle_.joinable()) {
        cycle_ = start_library_thread([this] { run(); });
    }
    for (Member& entry : members_) {
        if (entry.member.load() == nullptr) {
            entry.address.store(address);
            entry.member.store(&member);
            return;
        }
    }
    throw std::runtime_error(failure::segment_full);
}

void Segment::leave_cycle(CycleMember& member) {
    for (Member& entry : members_) {
        CycleMember* expected = &member;
        entry.member.compare_exchange_strong(expected, nullptr);
    }
    // A cycle that began before the member was taken out may still use it; every cycle
    // that begins later cannot see it.
    const std::uint64_t begun = begun_.load();
    const auto give_up = monotonic::now() + leave_patience;
    while (done_.load() < begun && monotonic::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

bool Segment::runs_gripper_at(std::uint16_t address) const {
    for (const Member& entry : members_) {
        if (entry.member.load() != nullptr && entry.address.load() == address) {
            return true;
        }
    }
    return false;
}

namespace {

std::vector<std::uint32_t> recent(
    const std::array<std::atomic<std::uint32_t>, Segment::exchange_log_size>& log,
    std::uint64_t logged) {
    const std::uint64_t kept = std::min<std::uint64_t>(logged, Segment::exchange_log_size);
    std::vector<std::uint32_t> values;
    for (std::uint64_t i = logged - kept; i < logged; ++i) {
        values.push_back(log[i % Segment::exchange_log_size].load());
    }
    return values;
}

}  // namespace

std::vector<std::uint32_t> Segment::recent_exchange_us() const {
    return recent(exchange_us_, exchanges_.load());
}

std::vector<std::uint32_t> Segment::recent_period_us() const {
    return recent(period_us_, exchanges_.load());
}

void Segment::run() {
    name_cycle_thread();
    raise_cycle_thread_priority();
    std::array<exchange_slot, max_members> slots{};
    std::array<CycleMember*, max_members> active{};
    auto next = monotonic::now();
    monotonic::time_point last_start{};
    while (!stop_.load()) {
        const std::uint64_t number = begun_.fetch_add(1) + 1;
        int count = 0;
        for (Member& entry : members_) {
            CycleMember* member = entry.member.load();
            if (member == nullptr) {
                continue;
            }
            exchange_slot& slot = slots[static_cast<std::size_t>(count)];
            if (member->cycle_frame(slot.frame)) {
                slot.address = entry.address.load();
                active[static_cast<std::size_t>(count)] = member;
                ++count;
            }
        }
        if (count > 0) {
            const auto started = monotonic::now();
            exchange_segment(port(), slots.data(), count);
            const auto micros = [](monotonic::duration d) {
                return static_cast<std::uint32_t>(
                    std::chrono::duration_cast<std::chrono::microseconds>(d).count());
            };
            const std::uint64_t logged = exchanges_.load();
            exchange_us_[logged % exchange_log_size].store(micros(monotonic::now() - started));
            period_us_[logged % exchange_log_size].store(
                logged == 0 ? 0 : micros(started - last_start));
            last_start = started;
            exchanges_.store(logged + 1);
            for (int i = 0; i < count; ++i) {
                const exchange_slot& slot = slots[static_cast<std::size_t>(i)];
                active[static_cast<std::size_t>(i)]->cycle_result(slot.result, slot.status);
            }
        }
        done_.store(number);
        // A fixed schedule keeps the mean rate; an overrun drops the missed cycles.
        next += cycle_period;
        const auto now = monotonic::now();
        if (now > next) {
            next = now + cycle_period;
        }
        pause_.until(next, wake_kind::precise);
    }
}

}  // namespace k7
