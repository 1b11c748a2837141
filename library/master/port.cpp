// The port: the adapter's capture handle, index allocation, transmission and the filing
// of replies by datagram index.
#include "port.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "platform/capture_driver.h"
#include "platform/cycle_wait.h"
#include "timer.h"
#include "wire.h"

namespace {

constexpr int snapshot_length = 65536;
constexpr int read_timeout_ms = 1;
constexpr std::uint16_t ethertype_ethercat = 0x88A4;
constexpr int poll_interval_us = 10;
constexpr unsigned char locally_administered = 0x02;  // in byte 6, the source's first byte
// The longest single sleep of a waiter: a reply that a waiter arriving later read and
// parked for it is collected within this.
constexpr std::uint32_t longest_frame_sleep_us = 500;
// A sleep ends this long before the deadline at the latest, and the rest is spun: a poll
// with the default timer slack of 50 us wakes 60..120 us late on an idle machine.
constexpr std::uint32_t deadline_spin_us = 150;
// Below this a sleep costs about what spinning does.
constexpr std::uint32_t shortest_frame_sleep_us = 20;
// Some timers end much later than asked: Wine's on whole milliseconds, high-resolution
// ones too, and Windows' plain timer before the high-resolution kind at its period. The
// spun stretch grows to what the sleeps' time-outs have shown, plus this guard, up to
// the cap; where timers keep their time it stays deadline_spin_us.
constexpr std::uint32_t late_timer_guard_us = 50;
constexpr std::uint32_t late_timer_cap_us = 2000;
// Frames read after the deadline at most: what 40 ms of preemption leaves queued under
// 100 000 foreign frames/s. At the capture library's 0.2 to 0.4 us a frame, a flood that
// never lets the queue run dry holds the waiter at most about a millisecond longer.
constexpr int last_look_frames = 4096;

// A benchmark's switch for every port (port_set_sleeping_wait_for_testing).
std::atomic<bool> sleeping_allowed{true};

// Takes in how far past `wake` a sleep that ran out has ended.
void learn_timer_lateness(ecat_port_record* port, k7::monotonic::time_point wake) {
    std::atomic<std::uint32_t>& timer_late_us = port->timer_late_us;
    const auto past =
        std::chrono::duration_cast<std::chrono::microseconds>(k7::monotonic::now() - wake).count();
    const auto observed =
        static_cast<std::uint32_t>(std::clamp<long long>(past, 0, late_timer_cap_us));
    const std::uint32_t late = timer_late_us.load(std::memory_order_relaxed);
    timer_late_us.store(std::max(observed, late - (late + 255) / 256), std::memory_order_relaxed);
}

void detach_sleep(ecat_port_record* port) {
    port->frame_sleep.reset();
    port->frame_source = k7::wait_source{};
}

void attach_sleep(ecat_port_record* port) {
    detach_sleep(port);
    port->timer_late_us.store(0, std::memory_order_relaxed);
    k7::wait_source source;
    source.descriptor = pcap_get_selectable_fd(port->capture);
    source.event = pcap_getevent(port->capture);
    if (source.descriptor < 0 && source.event == nullptr) {
        return;
    }
    try {
        port->frame_sleep = std::make_unique<k7::CycleWait>();
        port->frame_source = source;
        // Two short sleeps tell the timer's lateness, so that the first waits end in time
        // too: about 2 ms at the open under Wine, a fraction of one elsewhere.
        for (int i = 0; i < 2; ++i) {
            const auto wake = k7::monotonic::now() + std::chrono::microseconds(200);
            port->frame_sleep->until(wake, k7::wake_kind::plain);
            learn_timer_lateness(port, wake);
        }
    } catch (const std::exception&) {
        detach_sleep(port);  // no timer: the spin still works
    }
}

// Whether the waiter's pause is a sleep in the kernel rather than the short spin.
bool may_sleep(const ecat_port_record* port, bool stuck) {
    return !stuck && port->frame_sleep != nullptr &&
           sleeping_allowed.load(std::memory_order_relaxed) &&
           port->waiters.load(std::memory_order_relaxed) <= 1;
}

// Pauses a waiter whose capture had nothing more to read: until a frame is there, in the
// kernel, for at most longest_frame_sleep_us and never past the deadline; or the short
// spin. Several waiters at once spin, so none sleeps on a frame that another one reads.
// `stuck` is the waiter's own: set once the source woke a lone waiter and the capture then
// had nothing, as a driver's event that stays signalled would do over and over; the rest
// of that wait spins as before instead of looping through the kernel.
void await_frame(ecat_port_record* port, const deadline& until, bool& woken, bool& stuck) {
    if (woken) {
        stuck = true;
    }
    woken = false;
    if (!may_sleep(port, stuck)) {
        busy_sleep_us(poll_interval_us);
        return;
    }
    // The last stretch before the deadline is spun: a sleep wakes up to some tens of
    // microseconds late (timer slack, an idle processor), and the wait must end at its
    // deadline, not that much after it.
    const std::uint32_t late = port->timer_late_us.load(std::memory_order_relaxed);
    const std::uint32_t spun = std::max(deadline_spin_us, late + late_timer_guard_us);
    const std::uint32_t remaining = timer_remaining_us(&until);
    if (remaining <= spun + shortest_frame_sleep_us) {
        busy_sleep_us(std::min<std::uint32_t>(poll_interval_us, remaining));
        return;
    }
    const std::uint32_t left = std::min(remaining - spun, longest_frame_sleep_us);
    const auto wake = k7::monotonic::now() + std::chrono::microseconds(left);
    woken = port->frame_sleep->until_readable(wake, port->frame_source);
    if (!woken) {
        learn_timer_lateness(port, wake);
    }
}

// Counts a thread inside port_wait_reply.
struct waiter_count {
    explicit waiter_count(ecat_port_record* port) : waiters(port->waiters) { waiters.fetch_add(1); }
    ~waiter_count() { waiters.fetch_sub(1); }
    waiter_count(const waiter_count&) = delete;
    waiter_count& operator=(const waiter_count&) = delete;
    std::atomic<int>& waiters;
};

bool valid_index(int index) {
    return index >= 0 && index < ecat_buffer_count;
}

// The 11-bit datagram length of a stored datagram or a frame's first datagram.
int datagram_length(const unsigned char* datagram_header) {
    return wire::get_u16(datagram_header, 6) & 0x07FF;
}

struct receive_pass {
    bool own_reply;   // the awaited reply is in; `result` is its working counter
    bool read_frame;  // the capture handed over a frame, so more may be queued
    int result;       // the working counter, or no_frame / other_frame
};

// Commands whose address position part each slave counts up on the way: auto-increment
// and broadcast. Every other command comes back with the address it was sent with.
bool position_counted_up(std::uint8_t command) {
    switch (command) {
        case 1:   // APRD
        case 2:   // APWR
        case 3:   // APRW
        case 7:   // BRD
        case 8:   // BWR
        case 9:   // BRW
        case 13:  // ARMW
            return true;
        default:
            return false;
    }
}

// Whether the frame's first datagram carries the header of the datagram sent: command,
// index, address (where it comes back unchanged), offset and length. A reply under the
// right index with another header belongs to another datagram, one that got the index
// earlier, and must not answer this one.
bool same_datagram(const unsigned char* frame, const unsigned char* sent) {
    const std::uint8_t command = sent[16];
    return frame[16] == command && frame[17] == sent[17] &&
           (position_counted_up(command) || wire::get_u16(frame, 18) == wire::get_u16(sent, 18)) &&
           wire::get_u16(frame, 20) == wire::get_u16(sent, 20) &&
           datagram_length(frame + 16) == datagram_length(sent + 16);
}

// Whether a frame that matches the datagram in flight under `owner` is instead the late
// reply of the datagram sent under that index before, which the segment may still return
// ahead of the new one's. It can be only when that earlier wait gave up, the earlier
// datagram had the same header (another one's reply fails the header check), and no
// datagram sent after it has been answered since: frames come back in the order they
// went out, so any later answer means the earlier reply is lost for good. Taken for late,
// it says the same of every datagram before it. rx_lock is held.
bool late_reply(ecat_port_record* port, int owner) {
    const std::uint64_t abandoned = port->abandoned_serial[owner];
    port->abandoned_serial[owner] = 0;
    if (abandoned == 0 || abandoned <= port->answered_serial ||
        std::memcmp(port->abandoned_header[owner], port->tx_buffers[owner] + 16,
                    ecat_datagram_header_size) != 0) {
        return false;
    }
    port->answered_serial = abandoned;
    port->late_reply_dropped[owner] = true;
    return true;
}

// A reply came for the datagram under `index`: no earlier one can come any more.
void note_answered(ecat_port_record* port, int index) {
    port->answered_serial = std::max(port->answered_serial, port->sent_serial[index]);
}

// Classifies the frame in temp_buffer for the waiter of index `mine`; rx_lock is held.
receive_pass classify_frame(ecat_port_record* port, int mine, std::uint32_t captured_length) {
    const unsigned char* frame = port->temp_buffer;
    const int length = port->temp_length;
    if (captured_length < ecat_frame_overhead) {
        return {false, true, no_frame};
    }
    const int first_length = datagram_length(frame + 16);
    // The capture also hands back what the port itself sent. A frame that has passed
    // through a slave carries the locally administered bit (0x02 of byte 6 of the source
    // address), which the first slave sets on its way back; our own frames never do. So
    // a reply with working counter 0 (a slave that answers a read of its empty mailbox,
    // say) is a reply and ends the wait at once. Without that bit, a frame with our
    // bytes 8-9 and counter 0 is our own transmission, or comes from a segment that does
    // not mark its frames, where it cannot be told from it and is dropped as before.
    if ((frame[6] & locally_administered) == 0 && frame[8] == 0x01 && frame[9] == 0x01 &&
        length >= 26 && length >= first_length + ecat_frame_overhead &&
        wire::get_u16(frame, 26 + static_cast<std::size_t>(first_length)) == 0) {
        return {false, true, no_frame};
    }
    std::uint16_t ethertype = 0;
    std::memcpy(&ethertype, frame + 12, sizeof ethertype);
    if (network_to_host16(ethertype) != ethertype_ethercat) {
        return {false, true, other_frame};
    }
    const int owner = frame[17];
    if (owner >= ecat_buffer_count || port->rx_state[owner].load() != buffer_sent ||
        length < first_length + ecat_frame_overhead || length < port->tx_lengths[owner] ||
        !same_datagram(frame, port->tx_buffers[owner]) || late_reply(port, owner)) {
        return {false, true, other_frame};
    }
    // The same length as sent, so the datagram and its working counter fill what was sent.
    std::memcpy(port->rx_buffers[owner], frame + 16,
                static_cast<std::size_t>(port->tx_lengths[owner] - 16));
    note_answered(port, owner);
    if (owner == mine) {
        port->rx_state[mine].store(buffer_complete);
        return {true, true,
                wire::get_u16(port->rx_buffers[mine], 10 + static_cast<std::size_t>(first_length))};
    }
    // Parked for its own waiter, unless that waiter gave up in the meantime.
    int expected = buffer_sent;
    port->rx_state[owner].compare_exchange_strong(expected, buffer_received);
    return {false, true, other_frame};
}

// The wait for `index` ends without its reply. Should the reply come after all, it must
// not answer the next datagram under the index; unless a frame was already dropped as a
// late reply during this wait: either that frame was this datagram's own reply, or the
// one before it was, and in both cases nothing sent before this datagram can come any
// more. (Otherwise a link that comes back after a cut would have every index drop its
// first reply, over and over.)
void abandon(ecat_port_record* port, int index) {
    std::lock_guard<k7::InheritingMutex> hold(port->rx_lock);
    if (port->late_reply_dropped[index]) {
        note_answered(port, index);
    } else {
        port->abandoned_serial[index] = port->sent_serial[index];
        std::memcpy(port->abandoned_header[index], port->tx_buffers[index] + 16,
                    ecat_datagram_header_size);
    }
    port->rx_state[index].store(buffer_empty);
}

// One pass of the receive step for index `mine`: the reply another waiter filed, or one
// poll of the capture and the classification of what it returned.
receive_pass receive_once(ecat_port_record* port, int mine) {
    if (port->rx_state[mine].load() == buffer_received) {
        const unsigned char* datagram = port->rx_buffers[mine];
        const int wkc =
            wire::get_u16(datagram, 10 + static_cast<std::size_t>(datagram_length(datagram)));
        port->rx_state[mine].store(buffer_complete);
        return {true, false, wkc};
    }
    std::lock_guard<k7::InheritingMutex> hold(port->rx_lock);
    pcap_pkthdr* header = nullptr;
    const unsigned char* data = nullptr;
    const int polled = pcap_next_ex(port->capture, &header, &data);
    if (polled <= 0 || header == nullptr || data == nullptr) {
        port->temp_length = 0;
        return {false, false, no_frame};
    }
    std::uint32_t copied = header->caplen;
    if (copied > static_cast<std::uint32_t>(ecat_buffer_size)) {
        copied = ecat_buffer_size;
    }
    std::memcpy(port->temp_buffer, data, copied);
    port->temp_length = static_cast<int>(copied);
    return classify_frame(port, mine, header->caplen);
}

// The receive step for `index`, until its reply, the deadline and the last look. A lone
// waiter that has just sent starts with the sleep: its reply is tens of microseconds
// away, the descriptor tells at once when anything is queued, and a read of the empty
// capture costs a system call of its own.
int wait_for_reply(ecat_port_record* port, int index, int timeout, bool just_sent) {
    const waiter_count counted(port);
    bool woken = false;  // the last pause ended as the capture's source woke it
    bool stuck = false;
    deadline until{};
    timer_start(&until, timeout > 0 ? static_cast<std::uint32_t>(timeout) : 0U);
    if (just_sent && may_sleep(port, stuck)) {
        await_frame(port, until, woken, stuck);
    }
    int outcome = no_frame;
    for (;;) {
        const receive_pass pass = receive_once(port, index);
        if (pass.own_reply) {
            return pass.result;
        }
        outcome = pass.result;
        // Frames queue up between cycles; reading them one per pause would let foreign
        // traffic push the reply past the deadline. Pause only when the capture is dry.
        if (!pass.read_frame) {
            await_frame(port, until, woken, stuck);
        } else {
            woken = false;
        }
        if (timer_is_expired(&until)) {
            break;
        }
    }
    // The deadline can pass while the thread is preempted or in the middle of a burst:
    // what is queued now arrived in time, so it is read before the time-out stands. The
    // bound keeps a flood faster than the loop from holding it here.
    for (int looked = 0; looked < last_look_frames; ++looked) {
        const receive_pass pass = receive_once(port, index);
        if (pass.own_reply) {
            return pass.result;
        }
        outcome = pass.result;
        if (!pass.read_frame) {
            break;
        }
    }
    abandon(port, index);
    return outcome;
}

}  // namespace

namespace {

int open_capture(ecat_port_record* port, const char* adapter, char* error, int snapshot) {
    error[0] = '\0';
    pcap_t* handle = pcap_open_live(adapter, snapshot, 1, read_timeout_ms, error);
    if (handle == nullptr) {
        port->capture = nullptr;
        return 0;
    }
    // Hand each frame over at once instead of collecting a batch first.
    if (!minimum_copy_call_unsafe()) {
        pcap_setmintocopy(handle, 0);
    }
    if (pcap_setnonblock(handle, 1, error) < 0) {
        pcap_close(handle);
        port->capture = nullptr;
        return 0;
    }
    port->capture = handle;
    for (int index = 0; index < ecat_buffer_count; ++index) {
        port->rx_state[index].store(buffer_empty);
        port->sent_serial[index] = 0;
        port->abandoned_serial[index] = 0;
        port->late_reply_dropped[index] = false;
    }
    port->last_index = 0;
    port->answered_serial = 0;
    return 1;
}

}  // namespace

int port_open(ecat_port_record* port, const char* adapter, int /*redundant*/) {
    if (open_capture(port, adapter, port->open_error, snapshot_length) == 0) {
        return 0;
    }
    attach_sleep(port);
    return 1;
}

int port_open_beside(ecat_port_record* port, const char* adapter, char* error) {
    // Its frames all fit one buffer; a short snapshot keeps the kernel's ring small, which
    // it sets up and tears down at each scan. Its waits spin: no sleep is attached.
    detach_sleep(port);
    return open_capture(port, adapter, error, ecat_buffer_size);
}

int port_close(ecat_port_record* port) {
    if (port->capture != nullptr) {
        detach_sleep(port);
        pcap_close(port->capture);
        port->capture = nullptr;
    }
    return 0;
}

const char* port_open_error(const ecat_port_record* port) {
    return port->open_error;
}

int port_get_index(ecat_port_record* port) {
    std::lock_guard<k7::InheritingMutex> hold(port->index_lock);
    int candidate = port->last_index + 1;
    if (candidate >= ecat_buffer_count) {
        candidate = 0;
    }
    // Rotation keeps a late reply to a released index from meeting a new datagram.
    for (int tried = 0; tried < ecat_buffer_count; ++tried) {
        if (port->rx_state[candidate].load() == buffer_empty) {
            port->rx_state[candidate].store(buffer_allocated);
            port->last_index = candidate;
            return candidate;
        }
        candidate = (candidate + 1) % ecat_buffer_count;
    }
    return -1;
}

void port_set_buffer_state(ecat_port_record* port, int index, int state) {
    if (valid_index(index)) {
        port->rx_state[index].store(state);
    }
}

void port_setup_header(void* frame) {
    auto* bytes = static_cast<unsigned char*>(frame);
    std::memset(bytes, 0xFF, 6);
    std::memset(bytes + 6, 0x01, 6);
    const std::uint16_t ethertype = host_to_network16(ethertype_ethercat);
    std::memcpy(bytes + 12, &ethertype, sizeof ethertype);
}

int port_transceive(ecat_port_record* port, int index, int timeout) {
    if (!valid_index(index)) {
        return no_frame;
    }
    unsigned char* frame = port->tx_buffers[index];
    int wire_length = port->tx_lengths[index];
    if (wire_length < ecat_min_frame) {
        std::memset(frame + wire_length, 0, static_cast<std::size_t>(ecat_min_frame - wire_length));
        wire_length = ecat_min_frame;
    }
    {
        // Numbered under the lock that classification reads the numbers under.
        std::lock_guard<k7::InheritingMutex> hold(port->rx_lock);
        port->sent_serial[index] = ++port->last_serial;
        port->late_reply_dropped[index] = false;
    }
    // The state goes to `sent` first: only then may a reply be filed for this index.
    port->rx_state[index].store(buffer_sent);
    // A frame that fails to go out ends in the time-out like a lost one.
    pcap_sendpacket(port->capture, frame, wire_length);
    return wait_for_reply(port, index, timeout, true);
}

int port_wait_reply(ecat_port_record* port, int index, int timeout) {
    if (!valid_index(index)) {
        return no_frame;
    }
    return wait_for_reply(port, index, timeout, false);
}

void port_set_sleeping_wait_for_testing(bool allowed) {
    sleeping_allowed.store(allowed);
}

bool port_sleeps_for_testing(const ecat_port_record* port) {
    return port->frame_sleep != nullptr;
}
