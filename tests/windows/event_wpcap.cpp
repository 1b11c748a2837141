// A stand-in wpcap.dll for the Windows wire tests that gives the capture the event that
// Wine's wpcap.dll lacks (its pcap_getevent is a stub that aborts the process). Installed
// as the prefix's Npcap (system32\Npcap\wpcap.dll, see tools/windows_wine.sh), it loads
// Wine's own library from the system folder and forwards every capture call to it; only
// pcap_getevent is its own, with a real manual-reset Win32 event, and pcap_setmintocopy,
// which Wine's library also aborts on (there it does nothing: Wine's capture has no copy
// threshold to set).
//
// MXK7_STANDIN_EVENT, read at each open, chooses how the event behaves:
//   frames  signalled exactly while a frame waits to be read, as a driver whose minimum
//           copy size is 0 signals it. A reader thread takes the frames off Wine's capture
//           (blocking in it, so it sleeps until the host's capture has something) into a
//           queue, and sets the event; pcap_next_ex serves the queue and resets the event
//           when it has drained it. So a waiter that sleeps on the event wakes for a frame
//           and never finds the capture empty after a wake-up.
//   stuck   signalled from the open on and never reset: a driver whose event tells
//           nothing. Reads go straight to Wine's capture.
//   (else)  no event (pcap_getevent returns null), reads straight through: the capture as
//           Wine's own library offers it, only through this file.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

namespace {

// The capture library's records as far as they are used here; the layouts are the
// pcap interface's own.
struct capture_timeval {
    long tv_sec;
    long tv_usec;
};
struct packet_header {
    capture_timeval ts;
    std::uint32_t caplen;
    std::uint32_t len;
};
struct real_capture;  // Wine's pcap_t
struct device_list;   // pcap_if_t, passed through untouched
struct filter_program;

constexpr int errbuf_size = 256;

struct real_calls {
    int (*findalldevs)(device_list** alldevs, char* errbuf);
    void (*freealldevs)(device_list* list);
    real_capture* (*open_live)(const char* device, int snaplen, int promisc, int to_ms,
                               char* errbuf);
    void (*close)(real_capture* p);
    int (*sendpacket)(real_capture* p, const unsigned char* buf, int size);
    int (*next_ex)(real_capture* p, packet_header** header, const unsigned char** data);
    char* (*geterr)(real_capture* p);
    int (*setnonblock)(real_capture* p, int nonblock, char* errbuf);
    int (*setfilter)(real_capture* p, filter_program* program);
    void (*breakloop)(real_capture* p);
};

real_calls real{};
bool real_loaded = false;
// For the tests: what the library asked of this file (standin_event_counts).
volatile LONG event_calls = 0;
volatile LONG frames_read = 0;
INIT_ONCE load_once = INIT_ONCE_STATIC_INIT;
char load_error[errbuf_size] = {};

template <typename Function>
bool resolve(HMODULE module, const char* name, Function& entry) {
    const FARPROC procedure = GetProcAddress(module, name);
    entry = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(procedure));
    return procedure != nullptr;
}

// Wine's library, by its full path in the system folder (under the override wpcap=n,b
// the file there is Wine's builtin, which is what loads).
BOOL CALLBACK load_real(PINIT_ONCE /*once*/, PVOID /*parameter*/, PVOID* /*context*/) {
    wchar_t path[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(path, MAX_PATH - 16);
    if (length == 0 || length >= MAX_PATH - 16) {
        std::snprintf(load_error, sizeof load_error, "event stand-in: no system directory");
        return TRUE;
    }
    std::wcscat(path, L"\\wpcap.dll");
    const HMODULE module = LoadLibraryExW(path, nullptr, 0);
    if (module == nullptr) {
        std::snprintf(load_error, sizeof load_error,
                      "event stand-in: Wine's wpcap.dll did not load, Windows error %lu",
                      static_cast<unsigned long>(GetLastError()));
        return TRUE;
    }
    real_loaded = resolve(module, "pcap_findalldevs", real.findalldevs) &&
                  resolve(module, "pcap_freealldevs", real.freealldevs) &&
                  resolve(module, "pcap_open_live", real.open_live) &&
                  resolve(module, "pcap_close", real.close) &&
                  resolve(module, "pcap_sendpacket", real.sendpacket) &&
                  resolve(module, "pcap_next_ex", real.next_ex) &&
                  resolve(module, "pcap_geterr", real.geterr) &&
                  resolve(module, "pcap_setnonblock", real.setnonblock) &&
                  resolve(module, "pcap_setfilter", real.setfilter) &&
                  resolve(module, "pcap_breakloop", real.breakloop);
    if (!real_loaded) {
        std::snprintf(load_error, sizeof load_error,
                      "event stand-in: Wine's wpcap.dll lacks a capture call");
    }
    return TRUE;
}

bool ensure_real(char* errbuf) {
    InitOnceExecuteOnce(&load_once, load_real, nullptr, nullptr);
    if (!real_loaded && errbuf != nullptr) {
        std::snprintf(errbuf, errbuf_size, "%s", load_error);
    }
    return real_loaded;
}

enum class event_mode { none, frames, stuck };

event_mode mode_from_environment() {
    char value[16] = {};
    const DWORD length = GetEnvironmentVariableA("MXK7_STANDIN_EVENT", value, sizeof value);
    if (length == 0 || length >= sizeof value) {
        return event_mode::none;
    }
    if (std::strcmp(value, "frames") == 0) {
        return event_mode::frames;
    }
    if (std::strcmp(value, "stuck") == 0) {
        return event_mode::stuck;
    }
    return event_mode::none;
}

// Frames the reader has taken off Wine's capture and the caller has not read yet. Bigger
// frames are cut, as a snapshot length would cut them; the port keeps 1518 bytes at most.
constexpr std::size_t queue_slots = 1024;
constexpr std::uint32_t slot_bytes = 2048;

struct queued_frame {
    packet_header header;
    int result;  // 1 for a frame, or the capture's error (negative) in the reader's place
    unsigned char data[slot_bytes];
};

// The handle the library holds (its pcap_t*).
struct capture {
    real_capture* real_handle = nullptr;
    event_mode mode = event_mode::none;
    HANDLE event = nullptr;  // manual reset
    int read_timeout_ms = 0;
    bool nonblocking = false;

    // frames: the queue, guarded by `lock`, filled by `reader`.
    CRITICAL_SECTION lock;
    std::unique_ptr<queued_frame[]> queue;
    std::size_t head = 0;  // next to read
    std::size_t count = 0;
    unsigned long dropped = 0;  // frames the full queue had no room for
    HANDLE reader = nullptr;
    volatile LONG stop = 0;
    // The frame last handed to the caller, valid until its next read.
    queued_frame delivered{};
};

// Takes the frames off Wine's capture as they come. Wine's handle stays blocking, so this
// thread sleeps in the host's capture until a frame is there: the host's libpcap waits
// without a time-out and leaves the open's read time-out to the kernel, which ends a wait
// only for a frame. So the close breaks the wait (pcap_breakloop) after setting `stop`.
DWORD WINAPI read_frames(void* parameter) {
    capture& c = *static_cast<capture*>(parameter);
    while (InterlockedCompareExchange(&c.stop, 0, 0) == 0) {
        packet_header* header = nullptr;
        const unsigned char* data = nullptr;
        const int got = real.next_ex(c.real_handle, &header, &data);
        constexpr int broken_off = -2;  // PCAP_ERROR_BREAK: the close's pcap_breakloop
        if (got == 0 || got == broken_off || (got == 1 && (header == nullptr || data == nullptr))) {
            continue;
        }
        EnterCriticalSection(&c.lock);
        if (c.count == queue_slots) {
            ++c.dropped;
        } else {
            queued_frame& slot = c.queue[(c.head + c.count) % queue_slots];
            slot.result = got;
            if (got == 1) {
                slot.header = *header;
                if (slot.header.caplen > slot_bytes) {
                    slot.header.caplen = slot_bytes;
                }
                std::memcpy(slot.data, data, slot.header.caplen);
            }
            ++c.count;
            SetEvent(c.event);
        }
        LeaveCriticalSection(&c.lock);
        if (got < 0) {
            Sleep(1);  // an adapter gone: the error is queued, and the next look is later
        }
    }
    return 0;
}

// One read from the queue: 1 with a frame, 0 when empty, or the queued error. The event
// is reset as the queue runs dry, under the lock that the reader sets it under, so it is
// signalled exactly while the queue holds something.
int read_queued(capture& c, packet_header** header, const unsigned char** data) {
    EnterCriticalSection(&c.lock);
    int result = 0;
    if (c.count > 0) {
        c.delivered = c.queue[c.head];
        c.head = (c.head + 1) % queue_slots;
        --c.count;
        result = c.delivered.result;
        if (result == 1) {
            *header = &c.delivered.header;
            *data = c.delivered.data;
            InterlockedIncrement(&frames_read);
        }
    }
    if (c.count == 0) {
        ResetEvent(c.event);
    }
    LeaveCriticalSection(&c.lock);
    return result;
}

capture* unwrap(void* p) {
    return static_cast<capture*>(p);
}

void destroy(capture* c) {
    if (c->reader != nullptr) {
        InterlockedExchange(&c->stop, 1);
        real.breakloop(c->real_handle);
        WaitForSingleObject(c->reader, INFINITE);
        CloseHandle(c->reader);
    }
    if (c->real_handle != nullptr) {
        real.close(c->real_handle);
    }
    if (c->event != nullptr) {
        CloseHandle(c->event);
    }
    if (c->mode == event_mode::frames) {
        DeleteCriticalSection(&c->lock);
    }
    delete c;
}

}  // namespace

extern "C" {

__declspec(dllexport) int pcap_findalldevs(device_list** alldevs, char* errbuf) {
    if (!ensure_real(errbuf)) {
        return -1;
    }
    return real.findalldevs(alldevs, errbuf);
}

__declspec(dllexport) void pcap_freealldevs(device_list* list) {
    if (real_loaded) {
        real.freealldevs(list);
    }
}

__declspec(dllexport) void* pcap_open_live(const char* device, int snaplen, int promisc, int to_ms,
                                           char* errbuf) {
    if (!ensure_real(errbuf)) {
        return nullptr;
    }
    auto* c = new (std::nothrow) capture;
    if (c == nullptr) {
        std::snprintf(errbuf, errbuf_size, "event stand-in: out of memory");
        return nullptr;
    }
    c->mode = mode_from_environment();
    c->read_timeout_ms = to_ms > 0 ? to_ms : 1;
    c->real_handle = real.open_live(device, snaplen, promisc, to_ms, errbuf);
    if (c->real_handle == nullptr) {
        delete c;
        return nullptr;
    }
    if (c->mode == event_mode::none) {
        return c;
    }
    // Manual reset, as a driver's event is: a wait does not consume it.
    c->event = CreateEventW(nullptr, TRUE, c->mode == event_mode::stuck ? TRUE : FALSE, nullptr);
    if (c->mode == event_mode::frames) {
        InitializeCriticalSection(&c->lock);
        c->queue.reset(new (std::nothrow) queued_frame[queue_slots]);
        if (c->event != nullptr && c->queue != nullptr) {
            c->reader = CreateThread(nullptr, 0, read_frames, c, 0, nullptr);
        }
        if (c->reader == nullptr) {
            std::snprintf(errbuf, errbuf_size, "event stand-in: no reader thread");
            destroy(c);
            return nullptr;
        }
    } else if (c->event == nullptr) {
        std::snprintf(errbuf, errbuf_size, "event stand-in: no event");
        destroy(c);
        return nullptr;
    }
    return c;
}

__declspec(dllexport) void pcap_close(void* p) {
    if (p != nullptr) {
        destroy(unwrap(p));
    }
}

__declspec(dllexport) int pcap_sendpacket(void* p, const unsigned char* buf, int size) {
    return real.sendpacket(unwrap(p)->real_handle, buf, size);
}

__declspec(dllexport) int pcap_next_ex(void* p, packet_header** header,
                                       const unsigned char** data) {
    capture& c = *unwrap(p);
    if (c.mode != event_mode::frames) {
        const int result = real.next_ex(c.real_handle, header, data);
        if (result == 1) {
            InterlockedIncrement(&frames_read);
        }
        return result;
    }
    int result = read_queued(c, header, data);
    if (result == 0 && !c.nonblocking) {
        // A blocking read waits up to the read time-out for a frame, on the event.
        WaitForSingleObject(c.event, static_cast<DWORD>(c.read_timeout_ms));
        result = read_queued(c, header, data);
    }
    return result;
}

__declspec(dllexport) char* pcap_geterr(void* p) {
    return real.geterr(unwrap(p)->real_handle);
}

// With the reader, Wine's handle stays blocking for it; only the caller's reads change.
__declspec(dllexport) int pcap_setnonblock(void* p, int nonblock, char* errbuf) {
    capture& c = *unwrap(p);
    if (c.mode != event_mode::frames) {
        return real.setnonblock(c.real_handle, nonblock, errbuf);
    }
    c.nonblocking = nonblock != 0;
    return 0;
}

__declspec(dllexport) int pcap_setmintocopy(void* /*p*/, int /*size*/) {
    return 0;
}

__declspec(dllexport) int pcap_setfilter(void* p, filter_program* program) {
    return real.setfilter(unwrap(p)->real_handle, program);
}

__declspec(dllexport) void* pcap_getevent(void* p) {
    InterlockedIncrement(&event_calls);
    return unwrap(p)->event;
}

// Not a capture call: how often the library asked for the event, and how many frames it
// read, in this process so far.
__declspec(dllexport) void standin_event_counts(unsigned long* events, unsigned long* frames) {
    *events = static_cast<unsigned long>(InterlockedCompareExchange(&event_calls, 0, 0));
    *frames = static_cast<unsigned long>(InterlockedCompareExchange(&frames_read, 0, 0));
}

}  // extern "C"
