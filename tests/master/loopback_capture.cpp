/*
 * Stands in for the capture library by giving the binding a table of local functions that all work
 * on one heap-allocated state, reached through `active`. A frame the port sends is recorded and
 * passed to the responder, and the replies join a queue that the port's polls empty one frame at a
 * time, oldest first. Capture's methods steer and read that same state under its mutex. The
 * functions use `active` without a check, so a Capture has to exist before a port is opened and
 * has to outlive it.
 */
#include "loopback_capture.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/eventfd.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "master/pcap_runtime_testing.h"
#include "master/port.h"
#include "segment.h"

ecat_master_state tested_master;

namespace loopback {

// The binding takes plain function pointers, so the stand-in's state is one per process.
struct Capture::state {
    // Guards the fields below. The responder and the empty-poll hook run with it released, so both
    // may call back into Capture's methods.
    std::mutex lock;
    responder answer;
    std::function<void()> after_empty_poll;
    std::deque<delivery> pending;
    frame flood;
    std::vector<frame> sent;
    // Owns the bytes and, with `header`, backs the pointers given out by the last successful poll;
    // they hold until a later poll delivers another frame.
    delivery current;
    pcap_pkthdr header{};
    int polls = 0;
    bool record_poll_times = false;
    std::vector<std::chrono::steady_clock::time_point> poll_times;
    int opens = 0;
    int closes = 0;
    int min_copy_calls = 0;
    std::string open_failure;
    std::string nonblock_failure;
    // What a waiter may sleep on, offered only after offer_wait(): readable (signalled)
    // exactly while a frame waits.
    bool offer_wait = false;
    bool stay_readable = false;
    bool readable = false;
#if defined(_WIN32)
    // Manual reset and initially unsignalled: a wait does not clear it, only update_readable()
    // does.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~state() {
        CloseHandle(event);
    }
#else
    // Starts at count 0, so not readable, and non-blocking, so a read can't hang while the lock is
    // held.
    int descriptor = eventfd(0, EFD_NONBLOCK);
    ~state() {
        close(descriptor);
    }
#endif

    // Called with `lock` held whenever the frames waiting change.
    void update_readable() {
        const bool now = stay_readable || !pending.empty() || !flood.empty();
        // Acting only on a change keeps the eventfd count at 0 or 1: three frames queued in a row
        // cause one write, and the single read after the last is taken makes it unreadable again.
        if (now == readable) {
            return;
        }
        readable = now;
#if defined(_WIN32)
        if (now) {
            SetEvent(event);
        } else {
            ResetEvent(event);
        }
#else
        // Serves as the value to add on a write and as the buffer on a read; an eventfd transfers
        // eight bytes either way.
        std::uint64_t count = 1;
        if (now) {
            (void)!write(descriptor, &count, sizeof count);
        } else {
            (void)!read(descriptor, &count, sizeof count);
        }
#endif
    }
};

namespace {

Capture::state* active = nullptr;
// Only its address matters: a non-null handle that the functions here never look into.
char handle_storage = 0;

pcap_t* the_handle() {
    return reinterpret_cast<pcap_t*>(&handle_storage);
}

int fake_findalldevs(pcap_if_t** alldevs, char* /*errbuf*/) {
    *alldevs = nullptr;
    return 0;
}

void fake_freealldevs(pcap_if_t* /*list*/) {}

pcap_t* fake_open_live(const char* /*device*/, int /*snaplen*/, int /*promisc*/, int /*to_ms*/,
                       char* errbuf) {
    std::lock_guard<std::mutex> hold(active->lock);
    // A set message fails one open and is then cleared, so a retry succeeds. The failed attempt is
    // not counted in `opens`.
    if (!active->open_failure.empty()) {
        std::snprintf(errbuf, PCAP_ERRBUF_SIZE, "%s", active->open_failure.c_str());
        active->open_failure.clear();
        return nullptr;
    }
    ++active->opens;
    return the_handle();
}

void fake_close(pcap_t* /*p*/) {
    std::lock_guard<std::mutex> hold(active->lock);
    ++active->closes;
}

int fake_sendpacket(pcap_t* /*p*/, const unsigned char* buf, int size) {
    frame bytes(buf, buf + size);
    // A copy, so the responder runs without the lock and set_responder() may replace it meanwhile.
    responder answer;
    {
        std::lock_guard<std::mutex> hold(active->lock);
        active->sent.push_back(bytes);
        answer = active->answer;
    }
    // Without a responder the send still succeeds and is recorded; it just brings no replies.
    if (!answer) {
        return 0;
    }
    std::vector<frame> replies = answer(bytes);
    std::lock_guard<std::mutex> hold(active->lock);
    for (frame& reply : replies) {
        // Read before the move below, which leaves `reply` without its bytes.
        const auto length = static_cast<std::uint32_t>(reply.size());
        active->pending.push_back({std::move(reply), length});
    }
    active->update_readable();
    return 0;
}

int fake_next_ex(pcap_t* /*p*/, pcap_pkthdr** header, const unsigned char** data) {
    std::unique_lock<std::mutex> hold(active->lock);
    ++active->polls;
    if (active->record_poll_times) {
        active->poll_times.push_back(std::chrono::steady_clock::now());
    }
    if (active->pending.empty()) {
        if (active->flood.empty()) {
            // Copied and called unlocked, because a hook that injects a frame takes the same lock.
            // The poll returns 0 even then, so that frame is first seen by the next poll.
            const std::function<void()> hook = active->after_empty_poll;
            hold.unlock();
            if (hook) {
                hook();
            }
            return 0;
        }
        // Copied rather than moved: the flood frame stays in place for later polls, and queued
        // frames go before it.
        active->current = {active->flood, static_cast<std::uint32_t>(active->flood.size())};
    } else {
        active->current = std::move(active->pending.front());
        active->pending.pop_front();
        active->update_readable();
    }
    active->header = pcap_pkthdr{};
    // Both lengths come from the delivery, not from the byte count: 60 bytes injected with a
    // captured length of 20 are reported as 20.
    active->header.caplen = active->current.captured_length;
    active->header.len = active->current.captured_length;
    *header = &active->header;
    *data = active->current.bytes.data();
    return 1;
}

char geterr_text[] = "stand-in capture error";
char* fake_geterr(pcap_t* /*p*/) {
    return geterr_text;
}

int fake_setnonblock(pcap_t* /*p*/, int /*nonblock*/, char* errbuf) {
    std::lock_guard<std::mutex> hold(active->lock);
    if (!active->nonblock_failure.empty()) {
        std::snprintf(errbuf, PCAP_ERRBUF_SIZE, "%s", active->nonblock_failure.c_str());
        active->nonblock_failure.clear();
        return -1;
    }
    return 0;
}

int fake_setmintocopy(pcap_t* /*p*/, int size) {
    std::lock_guard<std::mutex> hold(active->lock);
    // Only requests for a minimum of zero bytes are counted; other sizes succeed uncounted.
    if (size == 0) {
        ++active->min_copy_calls;
    }
    return 0;
}

int fake_get_selectable_fd(pcap_t* /*p*/) {
#if defined(_WIN32)
    return -1;
#else
    std::lock_guard<std::mutex> hold(active->lock);
    return active->offer_wait ? active->descriptor : -1;
#endif
}

void* fake_getevent(pcap_t* /*p*/) {
#if defined(_WIN32)
    std::lock_guard<std::mutex> hold(active->lock);
    return active->offer_wait ? active->event : nullptr;
#else
    return nullptr;
#endif
}

// Microseconds since the first call, which fixes the start, so the segment's clock begins near 0.
std::uint64_t now_us() {
    static const auto start = std::chrono::steady_clock::now();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count());
}

}  // namespace

Capture::Capture() {
    // Checked before anything is allocated, so a refused second Capture leaves the first one's
    // state and table untouched.
    if (active != nullptr) {
        throw std::logic_error("one loopback capture at a time");
    }
    active = new state();
    pcap_api_table table{};
    table.findalldevs = fake_findalldevs;
    table.freealldevs = fake_freealldevs;
    table.open_live = fake_open_live;
    table.close = fake_close;
    table.sendpacket = fake_sendpacket;
    table.next_ex = fake_next_ex;
    table.geterr = fake_geterr;
    table.setnonblock = fake_setnonblock;
    table.setmintocopy = fake_setmintocopy;
    table.get_selectable_fd = fake_get_selectable_fd;
    table.getevent = fake_getevent;
    pcap_runtime_install_for_testing(table);
}

Capture::~Capture() {
    // The table goes first, so the binding no longer leads to functions that would use the deleted
    // state. The responder dies with the state, before `segment_`, whose raw pointer it may hold.
    pcap_runtime_reset_for_testing();
    delete active;
    active = nullptr;
}

void Capture::set_responder(responder answer) {
    std::lock_guard<std::mutex> hold(active->lock);
    active->answer = std::move(answer);
}

void Capture::serve(const sim::SegmentConfig& config, bool echo_own_frames) {
    segment_ = std::make_unique<sim::Segment>(config);
    // Shared because each send copies the responder: all copies must lock the same mutex for
    // process() to run one call at a time.
    auto segment_lock = std::make_shared<std::mutex>();
    sim::Segment* segment = segment_.get();
    set_responder([segment, segment_lock, echo_own_frames](const frame& sent) {
        std::vector<frame> shown;
        if (echo_own_frames) {
            shown.push_back(sent);
        }
        // Room for the largest reply accepted, cut to the real length below. A length of 0 adds no
        // reply, though an echo is still shown.
        frame reply(2048);
        std::size_t length = 0;
        {
            std::lock_guard<std::mutex> hold(*segment_lock);
            length =
                segment->process(sent.data(), sent.size(), reply.data(), reply.size(), now_us());
        }
        if (length > 0) {
            reply.resize(length);
            shown.push_back(std::move(reply));
        }
        return shown;
    });
}

// Valid only after serve(); until then there is no segment to refer to.
sim::Segment& Capture::segment() {
    return *segment_;
}

void Capture::after_empty_poll(std::function<void()> hook) {
    std::lock_guard<std::mutex> hold(active->lock);
    active->after_empty_poll = std::move(hook);
}

void Capture::record_poll_times() {
    std::lock_guard<std::mutex> hold(active->lock);
    active->record_poll_times = true;
}

void Capture::inject(frame bytes) {
    // Taken in its own statement, since the order in which call arguments are evaluated is not
    // fixed and the move could empty `bytes` first.
    const auto length = static_cast<std::uint32_t>(bytes.size());
    inject(std::move(bytes), length);
}

void Capture::inject(frame bytes, std::uint32_t captured_length) {
    std::lock_guard<std::mutex> hold(active->lock);
    active->pending.push_back({std::move(bytes), captured_length});
    active->update_readable();
}

void Capture::flood(frame bytes) {
    std::lock_guard<std::mutex> hold(active->lock);
    // An empty frame ends the flood, and the wait source then turns unreadable unless frames are
    // queued or stay_readable() was called.
    active->flood = std::move(bytes);
    active->update_readable();
}

void Capture::offer_wait() {
    std::lock_guard<std::mutex> hold(active->lock);
    // Changes only what the two getters return. Readiness is tracked from the start, so frames
    // queued earlier already show.
    active->offer_wait = true;
}

void Capture::stay_readable() {
    std::lock_guard<std::mutex> hold(active->lock);
    active->stay_readable = true;
    active->update_readable();
}

std::vector<frame> Capture::sent() const {
    std::lock_guard<std::mutex> hold(active->lock);
    return active->sent;
}

int Capture::polls() const {
    std::lock_guard<std::mutex> hold(active->lock);
    return active->polls;
}

std::vector<std::chrono::steady_clock::time_point> Capture::poll_times() const {
    std::lock_guard<std::mutex> hold(active->lock);
    return active->poll_times;
}

int Capture::opens() const {
    std::lock_guard<std::mutex> hold(active->lock);
    return active->opens;
}

int Capture::closes() const {
    std::lock_guard<std::mutex> hold(active->lock);
    return active->closes;
}

int Capture::min_copy_calls() const {
    std::lock_guard<std::mutex> hold(active->lock);
    return active->min_copy_calls;
}

// Forgets the recorded frames only; the counters and poll times keep running.
void Capture::clear_sent() {
    std::lock_guard<std::mutex> hold(active->lock);
    active->sent.clear();
}

void Capture::fail_open(std::string message) {
    std::lock_guard<std::mutex> hold(active->lock);
    // An empty message means no failure and cancels one still pending.
    active->open_failure = std::move(message);
}

void Capture::fail_nonblock(std::string message) {
    std::lock_guard<std::mutex> hold(active->lock);
    active->nonblock_failure = std::move(message);
}

// The unused parameter makes the caller have a Capture first; declared before the port, it is also
// destroyed after it.
OpenPort::OpenPort(Capture& /*capture*/) {
    // Any result but 1 counts as failure. After the throw the destructor does not run, so
    // port_close() is not called.
    if (port_open(&tested_master.port, "loopback0", 0) != 1) {
        throw std::runtime_error("loopback port did not open");
    }
}

OpenPort::~OpenPort() {
    port_close(&tested_master.port);
}

}  // namespace loopback
