// Figures of the EtherCAT backend against the simulator on a veth pair (needs root):
//   open time to ready, time of one exchange, move echo latency in cycles, CPU share of
//   an open handle, and the cycle period as the simulator saw it.
// Aims: period deviation p99 under 200 us on an idle machine, echo within 2 cycles,
// under 5 % of a core.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bus.h"
#include "mxk7.h"
#include "sim_link.h"

namespace {

using steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

double micros(steady::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

struct distribution {
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    double percentile(double p) {
        std::sort(values.begin(), values.end());
        const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
        return values[at];
    }
    double mean() const {
        double sum = 0;
        for (double v : values) {
            sum += v;
        }
        return sum / static_cast<double>(values.size());
    }
    void print(const char* name, const char* unit) {
        std::printf("%-28s n=%-5zu mean=%9.1f p50=%9.1f p99=%9.1f max=%9.1f %s\n", name,
                    values.size(), mean(), percentile(0.5), percentile(0.99), percentile(1.0),
                    unit);
    }
};

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string value(const std::map<std::string, std::string>& report, const char* key) {
    const auto found = report.find(key);
    return found == report.end() ? "?" : found->second;
}

mxk7_device* open_or_die(const std::string& adapter) {
    char error[256] = {};
    mxk7_device* handle = mxk7_open(0, 0, adapter.c_str(), 0, error);
    if (handle == nullptr) {
        std::fprintf(stderr, "open failed: %s\n", error);
        std::exit(1);
    }
    return handle;
}

// Opening to the first valid feedback, several times on one link.
void open_times(const std::string& adapter) {
    distribution open_ms;
    for (int i = 0; i < 10; ++i) {
        const auto start = steady::now();
        mxk7_device* handle = open_or_die(adapter);
        open_ms.add(micros(steady::now() - start) / 1000.0);
        mxk7_close(handle);
    }
    open_ms.print("open to ready", "ms");
}

// The backend alone, exchanges back to back: the cost of one cycle's three datagrams.
void exchange_times(const std::string& adapter) {
    std::unique_ptr<k7::Bus> bus = k7::open_bus(0, 0, adapter.c_str());
    bus->activate();
    const k7::command_frame query = {0x18, 0x00, 0xA0};
    distribution exchange_us;
    int failed = 0;
    for (int i = 0; i < 3000; ++i) {
        mxk7_status status{};
        const auto start = steady::now();
        const int rc = bus->exchange(query, status);
        exchange_us.add(micros(steady::now() - start));
        failed += rc != 0;
        std::this_thread::sleep_for(1ms);
    }
    exchange_us.print("one exchange", "us");
    std::printf("%-28s %d of %zu\n", "  exchanges not ok", failed, exchange_us.values.size());
    std::printf("%-28s %.1f %% (mean), %.1f %% (p99)\n", "  share of the 10 ms cycle",
                exchange_us.mean() / 100.0, exchange_us.percentile(0.99) / 100.0);
}

// The handle's sticky error, "" while it is healthy.
std::string handle_error(mxk7_device* handle) {
    mxk7_status status{};
    char error[256] = {};
    return mxk7_read(handle, &status, error) == 0 ? "" : error;
}

// An open handle on its own link: CPU share while idle, then moves, then the period. A
// handle that fails on the way (the simulator answering later than a datagram's 2 ms) is
// counted, reopened and the phase run again.
void cycle_figures(simtest::SimLink& link) {
    int handle_failures = 0;
    mxk7_device* handle = open_or_die(link.master_interface());
    auto reopen = [&](const std::string& why) {
        ++handle_failures;
        std::printf("%-28s %s; reopened\n", "  handle failed", why.c_str());
        mxk7_close(handle);
        handle = open_or_die(link.master_interface());
    };

    for (int attempt = 0; attempt < 3; ++attempt) {
        const double cpu_before = cpu_seconds();
        const auto wall_before = steady::now();
        std::this_thread::sleep_for(20s);
        const double cpu = cpu_seconds() - cpu_before;
        const double wall = micros(steady::now() - wall_before) / 1e6;
        const std::string error = handle_error(handle);
        if (!error.empty()) {
            reopen(error);
            continue;
        }
        std::printf("%-28s %.2f %% of one core (%.3f s CPU in %.1f s)\n", "CPU share, open handle",
                    100.0 * cpu / wall, cpu, wall);
        break;
    }

    distribution echo_cycles;
    for (int i = 0; i < 100; ++i) {
        char error[256] = {};
        const auto start = steady::now();
        if (mxk7_move(handle, (i % 2) == 0 ? 3000 : 1000, 5000, -1, error) != 0) {
            reopen(error);
            continue;
        }
        echo_cycles.add(micros(steady::now() - start) / 10000.0);
        // Pauses of 30..39 ms, so the moves meet the cycle at every phase.
        std::this_thread::sleep_for(std::chrono::milliseconds(30 + (i * 7) % 10));
    }
    echo_cycles.print("move echo latency", "cycles");
    const double within_two = static_cast<double>(std::count_if(
        echo_cycles.values.begin(), echo_cycles.values.end(), [](double c) { return c <= 2.0; }));
    std::printf("%-28s %.1f %% (aim: all)\n", "  echoed within 2 cycles",
                100.0 * within_two / static_cast<double>(echo_cycles.values.size()));
    mxk7_close(handle);

    const auto report = link.stop_and_report();
    std::printf("%-28s cycles=%s mean=%s p50=%s p99=%s us, max deviation from 10 ms=%s us\n",
                "cycle period (simulator)", value(report, "cycles").c_str(),
                value(report, "period_us_mean").c_str(), value(report, "period_us_p50").c_str(),
                value(report, "period_us_p99").c_str(), value(report, "period_us_max_dev").c_str());
    const double p99 = std::atof(value(report, "period_us_p99").c_str());
    std::printf("%-28s %.1f us (aim: under 200)\n", "  p99 - 10 ms", p99 - 10000.0);
    std::printf("%-28s %d\n", "  handle failures", handle_failures);
    std::printf(
        "Note: each open's first period (from the OP wait's last status read to the\n"
        "first exchange) is short, and it sets the maximum deviation.\n");
}

}  // namespace

int main() {
    const std::string why = simtest::integration_skip_reason();
    if (!why.empty()) {
        std::printf("backend_bench needs root and veth: %s\n", why.c_str());
        return 0;
    }
    std::string netns_error;
    if (!simtest::enter_private_netns(&netns_error)) {
        std::fprintf(stderr, "cannot enter a private network namespace: %s\n", netns_error.c_str());
        return 1;
    }
    {
        simtest::SimLink link;
        open_times(link.master_interface());
        exchange_times(link.master_interface());
    }
    simtest::SimLink link;
    cycle_figures(link);
    return 0;
}
