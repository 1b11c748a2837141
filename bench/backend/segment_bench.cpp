// Several grippers on one segment: 1, 2, 4 and 8 MX-K7 on one line (the simulator on a
// veth pair), all open in this process through the C interface, for 5 s each. Per count:
// frames per cycle (the simulator's frames of a run less those of a bare open and close,
// over the cycles between), the cycle thread's run time (its share of a core), the time
// of each cycle's three exchanges, and the cycle's period as the cycle thread kept it (its
// deviation from 10 ms: p99 and max). Goals: 3 frames per cycle whatever the count; eight
// grippers cost at most 1.5 times the run time and the exchange time of one.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.h"
#include "bench_link.h"
#include "ethercat_segment.h"
#include "mxk7.h"

namespace {

using namespace std::chrono_literals;
using benchfigures::distribution;

constexpr auto steady_run = 5s;

std::vector<std::string> line_of(int grippers) {
    std::vector<std::string> args = {"--slaves", std::to_string(grippers)};
    for (int i = 0; i < grippers; ++i) {
        args.insert(args.end(), {"--gripper-at", std::to_string(i)});
    }
    return args;
}

struct session {
    bool ok = false;
    long frames = 0;
    long cycles = 0;
    double cycle_cpu_seconds = 0;
    double seconds = 0;
    distribution exchange_us;
    distribution period_deviation_us;
};

// Opens `grippers` grippers, runs `length`, closes them; the simulator's figures.
session run(int grippers, std::chrono::milliseconds length) {
    session result;
    simtest::SimLink link(line_of(grippers));
    const std::string adapter = link.master_interface();
    std::vector<mxk7_device*> handles;
    char error[MXK7_ERROR_SIZE] = {};
    for (int i = 0; i < grippers; ++i) {
        mxk7_device* handle = mxk7_open(0, i, adapter.c_str(), 0, error);
        if (handle == nullptr) {
            std::fprintf(stderr, "station %d: %s\n", i, error);
            break;
        }
        handles.push_back(handle);
    }
    result.ok = static_cast<int>(handles.size()) == grippers;
    if (result.ok && length > 0ms) {
        const double cpu_before = benchfigures::thread_cpu_seconds("mxk7-cycle");
        const auto started = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(length);
        result.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        result.cycle_cpu_seconds = benchfigures::thread_cpu_seconds("mxk7-cycle") - cpu_before;
        if (auto segment = k7::Segment::find(adapter.c_str())) {
            for (const std::uint32_t us : segment->recent_exchange_us()) {
                result.exchange_us.add(us);
            }
            for (const std::uint32_t us : segment->recent_period_us()) {
                if (us != 0) {
                    result.period_deviation_us.add(std::abs(static_cast<double>(us) - 10000.0));
                }
            }
        }
        mxk7_status status{};
        for (mxk7_device* handle : handles) {
            result.ok = result.ok && mxk7_read(handle, &status, error) == 0;
        }
    }
    for (auto it = handles.rbegin(); it != handles.rend(); ++it) {
        mxk7_close(*it);
    }
    const auto report = link.stop_and_report();
    result.frames = std::atol(benchfigures::value(report, "frames_received").c_str());
    result.cycles = std::atol(benchfigures::value(report, "cycles").c_str());
    return result;
}

}  // namespace

int main() {
    int status = 0;
    if (!benchlink::enter_private_link("segment_bench", status)) {
        return status;
    }
    setenv("MXK7_PROGRESS", "0", 1);
    std::printf("%-9s %-17s %-19s %-38s %s\n", "grippers", "frames/cycle", "cycle thread CPU",
                "exchange per cycle (us) p50/p99/max", "period deviation (us) p99/max");
    double cpu_one = 0;
    double exchange_one = 0;
    for (const int grippers : {1, 2, 4, 8}) {
        const session bare = run(grippers, 0ms);
        session steady =
            run(grippers, std::chrono::duration_cast<std::chrono::milliseconds>(steady_run));
        if (!bare.ok || !steady.ok) {
            std::printf("%-9d the grippers did not all open and run\n", grippers);
            status = 1;
            continue;
        }
        const long cycles = steady.cycles - bare.cycles;
        const double frames_per_cycle =
            cycles > 0 ? static_cast<double>(steady.frames - bare.frames) / cycles : 0;
        const double cpu_percent = 100.0 * steady.cycle_cpu_seconds / steady.seconds;
        const double exchange_p50 = steady.exchange_us.percentile(0.5);
        if (grippers == 1) {
            cpu_one = cpu_percent;
            exchange_one = exchange_p50;
        }
        char ratio[64] = "";
        if (grippers > 1 && cpu_one > 0 && exchange_one > 0) {
            std::snprintf(ratio, sizeof ratio, "  (x%.2f CPU, x%.2f exchange of one)",
                          cpu_percent / cpu_one, exchange_p50 / exchange_one);
        }
        std::printf("%-9d %-17.2f %5.2f %% of a core   %6.0f / %6.0f / %6.0f %16.0f / %.0f%s\n",
                    grippers, frames_per_cycle, cpu_percent, exchange_p50,
                    steady.exchange_us.percentile(0.99), steady.exchange_us.percentile(1.0),
                    steady.period_deviation_us.percentile(0.99),
                    steady.period_deviation_us.percentile(1.0), ratio);
    }
    return status;
}
