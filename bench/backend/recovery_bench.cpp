// Time of an open after an abandoned session (the previous master SIGKILLed in OP, its
// gripper dropped to SAFE-OP with the watchdog error) next to a normal open after a clean
// close, on instant firmware and on firmware that acts on AL Control 5 ms and 30 ms late.
// Beside them the normal open against a segment whose replies do not carry the locally
// administered bit: there a reply with working counter 0 (the read of an empty mailbox
// before each SDO transfer) cannot be told from the master's own frame and costs the whole
// read time-out, as it did for every segment before the master looked at that bit.
// Against the simulator on a veth pair; needs root.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_link.h"
#include "child_process.h"
#include "mxk7.h"
#include "sim_link.h"

#ifndef MXK7_DEMO_PATH
#error "MXK7_DEMO_PATH must name the demo binary"
#endif

namespace {

using steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int repetitions = 25;

struct open_times {
    std::vector<double> ms;
    int failed = 0;
    std::string last_error;

    void print(const char* name) {
        if (ms.empty()) {
            std::printf("  %-34s every open failed (%d): %s\n", name, failed, last_error.c_str());
            return;
        }
        std::sort(ms.begin(), ms.end());
        const auto at = [this](double fraction) {
            return ms[std::min(ms.size() - 1, static_cast<std::size_t>(fraction * ms.size()))];
        };
        std::printf("  %-34s n=%zu p50=%7.1f p99=%7.1f max=%7.1f ms", name, ms.size(), at(0.5),
                    at(0.99), ms.back());
        if (failed > 0) {
            std::printf("  (%d failed: %s)", failed, last_error.c_str());
        }
        std::printf("\n");
    }
};

// mxk7_open to its return (the first valid feedback), then a clean close.
void time_open(const std::string& adapter, open_times& times) {
    char error[256] = {};
    const auto start = steady::now();
    mxk7_device* handle = mxk7_open(0, 0, adapter.c_str(), 0, error);
    const double ms = std::chrono::duration<double, std::milli>(steady::now() - start).count();
    if (handle == nullptr) {
        ++times.failed;
        times.last_error = error;
        return;
    }
    times.ms.push_back(ms);
    mxk7_close(handle);
}

void abandon_session(const std::string& adapter) {
    const testsupport::ChildOutcome run = testsupport::run_until_output(
        {MXK7_DEMO_PATH, "--adapter", adapter, "watch", "100"}, "位置=", 10s);
    if (!run.killed) {
        std::fprintf(stderr, "the demo never reached OP: %s%s\n", run.out.c_str(), run.err.c_str());
    }
    std::this_thread::sleep_for(300ms);  // past the gripper's 100 ms output watchdog
}

}  // namespace

int main() {
    int status = 0;
    if (!benchlink::enter_private_link("recovery_bench", status)) {
        return status;
    }
    std::printf("Open to ready, %d repetitions each (ms):\n", repetitions);
    for (const int delay_ms : {0, 5, 30}) {
        const std::string delay = std::to_string(delay_ms);
        open_times normal;
        open_times abandoned;
        open_times unmarked;
        {
            simtest::SimLink link({"--al-delay-ms", delay});
            const std::string& adapter = link.master_interface();
            for (int i = 0; i < repetitions; ++i) {
                time_open(adapter, normal);
            }
            for (int i = 0; i < repetitions; ++i) {
                abandon_session(adapter);
                time_open(adapter, abandoned);
            }
        }
        {
            simtest::SimLink link({"--al-delay-ms", delay, "--unmarked-replies"});
            for (int i = 0; i < repetitions; ++i) {
                time_open(link.master_interface(), unmarked);
            }
        }
        std::printf("AL delay %d ms:\n", delay_ms);
        normal.print("after a clean close");
        abandoned.print("after a killed master");
        unmarked.print("after a clean close, unmarked");
    }
    return 0;
}
