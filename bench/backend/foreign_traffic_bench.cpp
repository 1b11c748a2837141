// Figures of the EtherCAT backend on an adapter that also carries another protocol's
// broadcasts: the simulator on a veth pair, mxk7_foreign_flood sending
// 0, 10 000 and 100 000 frames/s in bursts every millisecond into the master's end, each
// with and without the Linux open's kernel filter for EtherCAT. For each: the time of one
// exchange at the cycle's 10 ms spacing (p50, p99, how many were not ok), the cycle
// period deviation p99 as the simulator saw it, and the CPU share of an open handle.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "bench_figures.h"
#include "bench_link.h"
#include "bus.h"
#include "flood.h"
#include "master/pcap_runtime_testing.h"
#include "mxk7.h"
#include "sim_link.h"

namespace {

using namespace benchfigures;
using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

constexpr int exchanges = 500;       // 5 s of cycles
constexpr auto handle_window = 10s;  // the open handle's CPU and period window
constexpr auto cycle = 10ms;

// A link with the flood running on the simulator's end (none at rate 0), long enough for
// the capture to meet a queue of it.
struct flooded_link {
    simtest::SimLink link;
    std::optional<simtest::ForeignFlood> flood;
    explicit flooded_link(int rate) {
        if (rate > 0) {
            flood.emplace(link.simulator_interface(), rate);
        }
        std::this_thread::sleep_for(100ms);
    }
};

struct figures {
    distribution exchange_us;
    int exchanges_invalid = 0;  // a datagram unanswered in its 2 ms, or bad feedback
    int exchanges_offline = 0;  // the gripper out of OP
    double cpu_percent = std::nan("");
    double period_deviation_p99 = std::nan("");
    std::string failure;  // an open that failed, or the handle's sticky error
};

// The backend alone: exchanges on a 10 ms grid, so that foreign frames queue up between
// them as they do between cycles.
void measure_exchanges(int rate, figures& f) {
    flooded_link flooded(rate);
    try {
        std::unique_ptr<k7::Bus> bus = k7::open_bus(0, 0, flooded.link.master_interface().c_str());
        bus->activate();
        const k7::command_frame query = {0x18, 0x00, 0xA0};
        auto next = steady::now();
        for (int i = 0; i < exchanges; ++i) {
            next += cycle;
            std::this_thread::sleep_until(next);
            mxk7_status status{};
            const auto start = steady::now();
            const int rc = bus->exchange(query, status);
            f.exchange_us.add(micros(steady::now() - start));
            f.exchanges_invalid += rc == k7::exchange_invalid;
            f.exchanges_offline += rc == k7::exchange_offline;
        }
    } catch (const std::exception& e) {
        f.failure = std::string("backend open: ") + e.what();
    }
}

// An open handle through the C interface, idle: its CPU share and the cycle period.
void measure_handle(int rate, figures& f) {
    flooded_link flooded(rate);
    char error[256] = {};
    mxk7_device* handle = mxk7_open(0, 0, flooded.link.master_interface().c_str(), 0, error);
    if (handle == nullptr) {
        f.failure = std::string("open: ") + error;
        return;
    }
    const double cpu_before = cpu_seconds();
    const auto wall_before = steady::now();
    std::this_thread::sleep_for(handle_window);
    const double cpu = cpu_seconds() - cpu_before;
    const double wall = micros(steady::now() - wall_before) / 1e6;
    f.cpu_percent = 100.0 * cpu / wall;
    mxk7_status status{};
    if (mxk7_read(handle, &status, error) != 0 && f.failure.empty()) {
        f.failure = error;
    }
    mxk7_close(handle);
    const auto report = flooded.link.stop_and_report();
    f.period_deviation_p99 = std::atof(value(report, "period_us_p99").c_str()) - 10000.0;
}

}  // namespace

int main() {
    int status = 0;
    if (!benchlink::enter_private_link("backend_flood_bench", status)) {
        return status;
    }
    std::printf("%-9s %-6s %10s %10s %7s %7s %14s %9s  %s\n", "foreign/s", "filter", "exch p50",
                "exch p99", "invalid", "offline", "period dev p99", "CPU", "handle");
    for (const bool filtered : {true, false}) {
        pcap_runtime_set_ethercat_filter_for_testing(filtered);
        for (const int rate : {0, 10000, 100000}) {
            figures f;
            measure_exchanges(rate, f);
            measure_handle(rate, f);
            std::printf("%-9d %-6s %7.1f us %7.1f us %7d %7d %11.1f us %7.2f %%  %s\n", rate,
                        filtered ? "on" : "off", f.exchange_us.percentile(0.5),
                        f.exchange_us.percentile(0.99), f.exchanges_invalid, f.exchanges_offline,
                        f.period_deviation_p99, f.cpu_percent,
                        f.failure.empty() ? "ok" : f.failure.c_str());
            std::fflush(stdout);
        }
    }
    pcap_runtime_set_ethercat_filter_for_testing(true);
    std::printf(
        "exch: one exchange (AL status read, output write, input read) every 10 ms, %d of them;\n"
        "invalid: a datagram unanswered within its 2 ms (or bad feedback); offline: the gripper\n"
        "out of OP; period dev p99: the simulator's p99 cycle period minus 10 ms; CPU: this\n"
        "process with an open handle, in %% of one core over %lld s.\n",
        exchanges,
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::seconds>(handle_window).count()));
    return 0;
}
