// The scan's time through the C interface: one adapter, scanned again and again (the
// adapter from MXK7_IFACE, set by tools/sim_netns.sh, or --interface NAME), and every
// adapter of the machine (or of the namespace the benchmark runs in).
//
//   for n in 1 4 8; do tools/sim_netns.sh --slaves $n -- build/bench_scan; done
//   sudo build/bench_scan --every-adapter            # this machine's adapters
//
// Prints the median and the largest time of each, and the goal for one adapter: 100 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mxk7.h"

namespace {

struct found {
    std::vector<std::string> lines;
    int slaves = 0;
};

void collect(const mxk7_slave_info* info, void* user) {
    auto* seen = static_cast<found*>(user);
    char line[600];
    if (info->position < 0) {
        std::snprintf(line, sizeof line, "  %-16s %s", info->adapter, info->problem);
    } else {
        ++seen->slaves;
        std::snprintf(line, sizeof line, "  %-16s %d %s %s", info->adapter, info->position,
                      info->device_name, info->al_state_name);
    }
    seen->lines.emplace_back(line);
}

struct figures {
    double median_ms = 0;
    double max_ms = 0;
    found last;
};

figures time_scans(const char* adapter, int runs) {
    std::vector<double> times;
    figures result;
    for (int run = 0; run < runs; ++run) {
        found seen;
        char error[MXK7_ERROR_SIZE] = {};
        const auto start = std::chrono::steady_clock::now();
        const int count = mxk7_scan(adapter, collect, &seen, error);
        const auto took = std::chrono::steady_clock::now() - start;
        if (count < 0) {
            std::fprintf(stderr, "bench_scan: %s\n", error);
            std::exit(1);
        }
        times.push_back(std::chrono::duration<double, std::milli>(took).count());
        result.last = seen;
    }
    std::sort(times.begin(), times.end());
    result.median_ms = times[times.size() / 2];
    result.max_ms = times.back();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    std::string adapter;
    if (const char* from_environment = std::getenv("MXK7_IFACE")) {
        adapter = from_environment;
    }
    bool every = false;
    int runs = 50;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--interface") == 0 && i + 1 < argc) {
            adapter = argv[++i];
        } else if (std::strcmp(argv[i], "--every-adapter") == 0) {
            every = true;
        } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr,
                         "usage: bench_scan [--interface NAME] [--every-adapter] [--runs N]\n");
            return 2;
        }
    }
    if (!adapter.empty()) {
        const figures one = time_scans(adapter.c_str(), runs);
        std::printf("scan of %s, %d slaves, %d scans: median %.1f ms, max %.1f ms (goal: 100 ms)\n",
                    adapter.c_str(), one.last.slaves, runs, one.median_ms, one.max_ms);
    }
    if (every || adapter.empty()) {
        const figures all = time_scans(nullptr, std::min(runs, 10));
        std::printf("scan of every adapter, %zu entries, %d scans: median %.1f ms, max %.1f ms\n",
                    all.last.lines.size(), std::min(runs, 10), all.median_ms, all.max_ms);
        for (const std::string& line : all.last.lines) {
            std::printf("%s\n", line.c_str());
        }
    }
    return 0;
}
