// Datagram round trip through the port, the same program built for Linux and for Windows
// (run under Wine, through Wine's wpcap.dll), on a veth pair against mxk7_slave_sim. Prints
// the latency figures and how many trips would have missed the master layer's time-outs
// (2000 µs for a register read, 6000 µs for a write). The Windows build then opens the
// gripper and prints the CPU time of its cycle thread over some seconds of 10 ms cycles:
// the receive wait sleeping on the capture's event, or spinning where there is none or it
// tells nothing (the Linux build's cycle is measured by backend_bench).
//
//   tools/windows_bench.sh            both builds; the Windows one on Wine's capture (no
//                                     event) and on the event stand-in in each mode
//   tools/sim_netns.sh -- build/bench_windows_round_trip [--count N] [--cycle-seconds S]
//
// The adapter is --adapter NAME, else the one whose name or description is $MXK7_IFACE
// (Wine lists the Linux interface as \Device\NPF_{...} described by its Linux name).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <thread>

#include "mxk7.h"
#endif

#include "master/datagram.h"
#include "master/pcap_runtime.h"
#include "master/port.h"
#include "master/slaves.h"

namespace {
// The master whose port the benchmark measures.
ecat_master_state bench_master;
}  // namespace

namespace {

constexpr std::uint16_t station = 0x1001;
constexpr int timeout_count = 200;
constexpr std::uint16_t al_status = 0x0130;
constexpr std::uint16_t station_address = 0x0010;
constexpr int datagram_timeout_us = 100000;
constexpr double read_timeout_us = 2000;
constexpr double write_timeout_us = 6000;

std::string find_adapter(const std::string& wanted) {
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_if_t* list = nullptr;
    if (pcap_findalldevs(&list, error) != 0) {
        std::fprintf(stderr, "adapter list: %s\n", error);
        return "";
    }
    std::string found;
    for (const pcap_if_t* entry = list; entry != nullptr && found.empty(); entry = entry->next) {
        const bool by_name = entry->name != nullptr && wanted == entry->name;
        const bool by_description = entry->description != nullptr && wanted == entry->description;
        if (by_name || by_description) {
            found = entry->name;
        }
    }
    pcap_freealldevs(list);
    return found;
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[at];
}

#if defined(_WIN32)

// The CPU time (kernel and user) of this process's thread described as `name` so far, in
// seconds; -1 when there is none. GetThreadDescription exists from Windows 10 1607 on.
double thread_cpu_seconds(const wchar_t* name) {
    using describe_call = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    const auto describe = reinterpret_cast<describe_call>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (describe == nullptr || snapshot == INVALID_HANDLE_VALUE) {
        return -1;
    }
    double seconds = -1;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more && seconds < 0;
         more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != GetCurrentProcessId()) {
            continue;
        }
        const HANDLE thread =
            OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
        if (thread == nullptr) {
            continue;
        }
        PWSTR description = nullptr;
        if (SUCCEEDED(describe(thread, &description)) && description != nullptr) {
            FILETIME created{}, exited{}, kernel{}, user{};
            if (std::wcscmp(description, name) == 0 &&
                GetThreadTimes(thread, &created, &exited, &kernel, &user) != 0) {
                const auto ticks = [](const FILETIME& t) {
                    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) |
                           t.dwLowDateTime;
                };
                seconds = static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
            }
            LocalFree(description);
        }
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return seconds;
}

double process_cpu_seconds() {
    FILETIME created{}, exited{}, kernel{}, user{};
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto ticks = [](const FILETIME& t) {
        return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
}

// An open gripper's cycle thread over `seconds` of cycles. The capture's event is what
// decides between the sleeping and the spinning wait: none from Wine's own wpcap.dll;
// from the stand-in (MXK7_STANDIN_EVENT) one that tells of each frame, or one that stays
// signalled, after which each wait spins. GetThreadTimes counts in the scheduler's ticks
// (Wine: the host's 10 ms), so the seconds are many.
int measure_cycle(const std::string& adapter, bool event_offered, int seconds) {
    char error[MXK7_ERROR_SIZE] = {};
    mxk7_device* device = mxk7_open(0, 0, adapter.c_str(), 0, error);
    if (device == nullptr) {
        std::fprintf(stderr, "cycle: cannot open the gripper: %s\n", error);
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // past the open's own work
    const double thread_before = thread_cpu_seconds(L"mxk7-cycle");
    const double process_before = process_cpu_seconds();
    const auto wall_before = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double thread_after = thread_cpu_seconds(L"mxk7-cycle");
    const double process_after = process_cpu_seconds();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    mxk7_status status{};
    const bool ready = mxk7_read(device, &status, error) == 0;
    mxk7_close(device);
    if (thread_before < 0 || thread_after < 0) {
        std::fprintf(stderr, "cycle: no thread described as mxk7-cycle\n");
        return 1;
    }
    const char* event = std::getenv("MXK7_STANDIN_EVENT");
    const double cycles = wall * 100.0;  // 10 ms cycles
    const double cpu = thread_after - thread_before;
    std::printf(
        "cycle_cpu build=windows capture_event=%s sleep_source=%s seconds=%.1f "
        "cycle_thread_cpu_percent=%.2f "
        "cycle_thread_cpu_us_per_cycle=%.0f process_cpu_percent=%.2f ready_at_end=%s\n",
        event != nullptr && *event != '\0' ? event : "none", event_offered ? "yes" : "no", wall,
        100.0 * cpu / wall, 1e6 * cpu / cycles, 100.0 * (process_after - process_before) / wall,
        ready ? "yes" : "no");
    return ready ? 0 : 1;
}

#endif

}  // namespace

int main(int argc, char** argv) {
    int count = 2000;
    int cycle_seconds = 10;
    std::string adapter;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--count") == 0) {
            count = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--cycle-seconds") == 0) {
            cycle_seconds = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--adapter") == 0) {
            adapter = argv[i + 1];
        }
    }
    if (adapter.empty()) {
        const char* link = std::getenv("MXK7_IFACE");
        adapter = find_adapter(link != nullptr ? link : "");
    }
    if (adapter.empty()) {
        std::fprintf(stderr, "no adapter: give --adapter NAME or set MXK7_IFACE\n");
        return 1;
    }
    if (port_open(&bench_master.port, adapter.c_str(), 0) != 1) {
        std::fprintf(stderr, "cannot open %s: %s\n", adapter.c_str(),
                     port_open_error(&bench_master.port));
        return 1;
    }
    unsigned char address[2] = {station & 0xFF, station >> 8};
    if (port_APWR(&bench_master.port, 0, station_address, 2, address, datagram_timeout_us) != 1) {
        std::fprintf(stderr, "no slave answers on %s\n", adapter.c_str());
        port_close(&bench_master.port);
        return 1;
    }

    // Whether the capture offered an event to sleep on (the open asked for it).
    const bool event_offered = port_sleeps_for_testing(&bench_master.port);

    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(count));
    int failures = 0;
    for (int i = 0; i < count; ++i) {
        unsigned char value[2] = {};
        const auto start = std::chrono::steady_clock::now();
        const int wkc =
            port_FPRD(&bench_master.port, station, al_status, 2, value, datagram_timeout_us);
        const auto end = std::chrono::steady_clock::now();
        if (wkc != 1) {
            ++failures;
            continue;
        }
        latencies.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    // Time-outs: waits for a reply that was never sent (a lost frame), each for a register
    // read's 2 ms; how far past its deadline each wait ended.
    std::vector<double> overshoots;
    for (int i = 0; i < timeout_count; ++i) {
        const int index = port_get_index(&bench_master.port);
        port_set_buffer_state(&bench_master.port, index, buffer_sent);
        const auto start = std::chrono::steady_clock::now();
        port_wait_reply(&bench_master.port, index, static_cast<int>(read_timeout_us));
        const auto end = std::chrono::steady_clock::now();
        port_set_buffer_state(&bench_master.port, index, buffer_empty);
        overshoots.push_back(std::chrono::duration<double, std::micro>(end - start).count() -
                             read_timeout_us);
    }
    port_close(&bench_master.port);
    if (latencies.empty()) {
        std::fprintf(stderr, "no round trip succeeded\n");
        return 1;
    }

    double sum = 0;
    int over_read = 0, over_write = 0;
    for (const double us : latencies) {
        sum += us;
        over_read += us > read_timeout_us ? 1 : 0;
        over_write += us > write_timeout_us ? 1 : 0;
    }
#if defined(_WIN32)
    const char* build = "windows";
#else
    const char* build = "linux";
#endif
    std::printf(
        "round_trip build=%s sleep_source=%s trips=%zu failed=%d mean_us=%.1f p50_us=%.1f "
        "p99_us=%.1f "
        "max_us=%.1f over_2000us=%d over_6000us=%d\n",
        build, event_offered ? "yes" : "no", latencies.size(), failures,
        sum / static_cast<double>(latencies.size()), percentile(latencies, 0.5),
        percentile(latencies, 0.99), *std::max_element(latencies.begin(), latencies.end()),
        over_read, over_write);
    std::printf(
        "time_out build=%s sleep_source=%s waits=%zu past_deadline_p50_us=%.1f "
        "past_deadline_p99_us=%.1f past_deadline_max_us=%.1f\n",
        build, event_offered ? "yes" : "no", overshoots.size(), percentile(overshoots, 0.5),
        percentile(overshoots, 0.99), *std::max_element(overshoots.begin(), overshoots.end()));
#if defined(_WIN32)
    return measure_cycle(adapter, event_offered, cycle_seconds);
#else
    (void)event_offered;
    (void)cycle_seconds;
    return 0;
#endif
}
