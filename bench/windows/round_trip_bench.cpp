// Datagram round trip through the port, the same program built for Linux and for Windows
// (run under Wine, through Wine's wpcap.dll), on a veth pair against mxk7_slave_sim. Prints
// the latency figures and how many trips would have missed the master layer's time-outs
// (2000 µs for a register read, 6000 µs for a write).
//
//   tools/windows_bench.sh            both builds, one after the other
//   tools/sim_netns.sh -- build/bench_windows_round_trip [--count N]
//
// The adapter is --adapter NAME, else the one whose name or description is $MXK7_IFACE
// (Wine lists the Linux interface as \Device\NPF_{...} described by its Linux name).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "master/datagram.h"
#include "master/pcap_runtime.h"
#include "master/port.h"

namespace {

constexpr std::uint16_t station = 0x1001;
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

}  // namespace

int main(int argc, char** argv) {
    int count = 2000;
    std::string adapter;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--count") == 0) {
            count = std::max(1, std::atoi(argv[i + 1]));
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
    if (port_open(&ecat_port, adapter.c_str(), 0) != 1) {
        std::fprintf(stderr, "cannot open %s: %s\n", adapter.c_str(), port_open_error());
        return 1;
    }
    unsigned char address[2] = {station & 0xFF, station >> 8};
    if (port_APWR(&ecat_port, 0, station_address, 2, address, datagram_timeout_us) != 1) {
        std::fprintf(stderr, "no slave answers on %s\n", adapter.c_str());
        port_close(&ecat_port);
        return 1;
    }

    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(count));
    int failures = 0;
    for (int i = 0; i < count; ++i) {
        unsigned char value[2] = {};
        const auto start = std::chrono::steady_clock::now();
        const int wkc = port_FPRD(&ecat_port, station, al_status, 2, value, datagram_timeout_us);
        const auto end = std::chrono::steady_clock::now();
        if (wkc != 1) {
            ++failures;
            continue;
        }
        latencies.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    port_close(&ecat_port);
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
        "round_trip build=%s trips=%zu failed=%d mean_us=%.1f p50_us=%.1f p99_us=%.1f "
        "max_us=%.1f over_2000us=%d over_6000us=%d\n",
        build, latencies.size(), failures, sum / static_cast<double>(latencies.size()),
        percentile(latencies, 0.5), percentile(latencies, 0.99),
        *std::max_element(latencies.begin(), latencies.end()), over_read, over_write);
    return 0;
}
