// One EtherCAT port on one Ethernet adapter: sixteen frame buffers numbered by the
// datagram index, one datagram per frame, replies filed by index and taken only when the
// whole datagram header matches the one sent.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include "pcap_runtime.h"
#include "platform/cycle_wait.h"
#include "platform/inheriting_mutex.h"

constexpr int ecat_buffer_count = 16;
constexpr int ecat_buffer_size = 1518;   // largest Ethernet frame without its FCS
constexpr int ecat_min_frame = 60;       // shortest frame on the wire
constexpr int ecat_frame_overhead = 28;  // Ethernet 14, EtherCAT 2, datagram 10, WKC 2
constexpr int ecat_max_data = ecat_buffer_size - ecat_frame_overhead;  // 1490
// Command, index, address, offset and length word: what a reply must repeat.
constexpr int ecat_datagram_header_size = 8;

// Results besides a positive working counter.
constexpr int no_frame = -1;     // no usable frame arrived before the deadline
constexpr int other_frame = -2;  // the last frame seen was foreign or for another index

// rx_state values.
enum buffer_state : int {
    buffer_empty = 0,      // index free
    buffer_allocated = 1,  // handed out, frame being built
    buffer_sent = 2,       // transmitted, reply awaited
    buffer_received = 3,   // reply filed by another waiter, not yet collected
    buffer_complete = 4,   // reply collected by the waiter of this index
};

struct ecat_port_record {
    pcap_t* capture;
    unsigned char rx_buffers[ecat_buffer_count][ecat_buffer_size];  // from frame byte 16 on
    std::atomic<int> rx_state[ecat_buffer_count];  // read outside rx_lock by design
    unsigned char temp_buffer[ecat_buffer_size];
    int temp_length;
    unsigned char tx_buffers[ecat_buffer_count][ecat_buffer_size];
    int tx_lengths[ecat_buffer_count];
    int last_index;
    // Shared by the cycle thread and callers (an open beside a running gripper, a scan).
    k7::InheritingMutex index_lock;
    k7::InheritingMutex rx_lock;
    // Late replies. Every transmission gets the next serial; an index whose wait ended
    // without its reply keeps that serial as `abandoned`, since the reply may still come
    // and the index is handed out again sixteen datagrams on. The segment returns frames
    // in the order it got them, so once a datagram sent later has been answered, no
    // abandoned reply before it can come any more. All under rx_lock.
    std::uint64_t sent_serial[ecat_buffer_count];
    std::uint64_t abandoned_serial[ecat_buffer_count];  // 0: nothing outstanding
    unsigned char abandoned_header[ecat_buffer_count][ecat_datagram_header_size];
    bool late_reply_dropped[ecat_buffer_count];  // during the index's current wait
    std::uint64_t last_serial;
    std::uint64_t answered_serial;  // the newest serial whose reply came
    // The receive wait's sleep: on the capture's descriptor or event, made by port_open.
    // Where the capture offers neither (a stand-in, or Wine's wpcap.dll), on a port opened
    // beside, or where the waiter is not alone, the wait spins.
    std::unique_ptr<k7::CycleWait> frame_sleep;
    k7::wait_source frame_source;
    // How late the sleep's timer has ended at most, decaying by a 256th at each later
    // time-out, so one preemption does not keep the spin long for good; only a lone waiter
    // sleeps, the atomic keeps a racing second one harmless.
    std::atomic<std::uint32_t> timer_late_us;
    std::atomic<int> waiters;           // threads inside port_wait_reply
    char open_error[PCAP_ERRBUF_SIZE];  // the capture library's reason of port_open
};

int port_open(ecat_port_record* port, const char* adapter, int redundant);
// A port of its own beside the process's (a scan's): opened as port_open opens, with the
// capture library's reason in `error` (PCAP_ERRBUF_SIZE bytes) instead of the shared buffer,
// and its waits spin rather than sleep. Closed with port_close.
int port_open_beside(ecat_port_record* port, const char* adapter, char* error);
int port_close(ecat_port_record* port);
const char* port_open_error(const ecat_port_record* port);

// The next free index in rotation, marked allocated; -1 when all sixteen are in use.
int port_get_index(ecat_port_record* port);
void port_set_buffer_state(ecat_port_record* port, int index, int state);
void port_setup_header(void* frame);
int port_transceive(ecat_port_record* port, int index, int timeout);
int port_wait_reply(ecat_port_record* port, int index, int timeout);

// Test seams: whether a lone waiter on any port may sleep in the kernel until a frame is
// there (the default) or spins as the port did before, for a benchmark that compares the
// two; and whether an open port found something to sleep on.
void port_set_sleeping_wait_for_testing(bool allowed);
bool port_sleeps_for_testing(const ecat_port_record* port);
