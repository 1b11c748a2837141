// Figures of the grip judgement against the simulator on a veth pair (needs root), one
// fresh link per grip since the part taken out does not come back:
//   verdict latency: the jaw stopped on the part -> mxk7_grip returns, counted from the
//     first feedback that shows it at rest on the part (a watcher reads the status every
//     0.2 ms) and from the contact itself (estimated from the previous feedback and the
//     jaw's speed, so it includes the wait for the next 10 ms cycle);
//   part-lost latency: the part taken out (SIGUSR2; the jaw moves on at once) ->
//     mxk7_holding says 0.
// Goals: verdict within 50 ms of the jaw stopping, part lost within 30 ms.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench_figures.h"
#include "bench_link.h"
#include "mxk7.h"
#include "sim_link.h"

namespace {

using namespace benchfigures;
using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

constexpr int grips = 50;
constexpr int part = 1500;
constexpr int speed = 1000;  // 0.001 stroke/s: 4.095 raw per ms
constexpr double raw_per_ms = 4095.0 * speed / 1000.0 / 1000.0;

// The moving-to-pressing moment as the reads showed it: the last feedback short of the
// part and the first one at rest on it, each with the time it was first seen.
struct stop_seen {
    steady::time_point before_at{};
    int before_position = -1;
    steady::time_point at_rest{};
};

// The polling move_to of the Python package before the judgement moved into the library,
// measured once on the build machine the same way (the obstacle at 1500, a 1 ms status
// watcher, 50 runs at commit 70134cf): its `held` came this long after the first feedback
// at rest.
constexpr double python_move_to_p50_ms = 108.4;
constexpr double python_move_to_max_ms = 112.4;

double ms(steady::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct grip_figures {
    double from_rest_ms = std::nan("");
    double from_contact_ms = std::nan("");
    double lost_ms = std::nan("");
    std::string failure;
};

grip_figures one_grip() {
    grip_figures out;
    simtest::SimLink link({"--obstacle", std::to_string(part)});
    char error[MXK7_ERROR_SIZE] = {};
    mxk7_device* handle = mxk7_open(0, 0, link.master_interface().c_str(), 0, error);
    if (handle == nullptr) {
        out.failure = error;
        return out;
    }

    std::atomic<bool> watching{true};
    stop_seen seen;
    std::thread watcher([&] {
        int last = -1;
        while (watching) {
            mxk7_status s{};
            if (mxk7_read(handle, &s, nullptr) == 0 && s.position != last) {
                const auto now = steady::now();
                if (s.position == part && s.moving == 0 && seen.at_rest == steady::time_point{}) {
                    seen.at_rest = now;
                } else if (s.position < part) {
                    seen.before_at = now;
                    seen.before_position = s.position;
                }
                last = s.position;
            }
            std::this_thread::sleep_for(200us);
        }
    });
    mxk7_grip_result result{};
    result.size = sizeof result;
    const int rc = mxk7_grip(handle, 4095, speed, 30, -1, -1, 10000, &result, error);
    const auto returned = steady::now();
    std::this_thread::sleep_for(5ms);
    watching = false;
    watcher.join();
    if (rc != 0 || result.outcome != MXK7_GRIP_HOLDING) {
        out.failure = rc != 0 ? error : "outcome " + std::to_string(result.outcome);
        mxk7_close(handle);
        return out;
    }
    if (seen.at_rest != steady::time_point{}) {
        out.from_rest_ms = ms(returned - seen.at_rest);
    }
    if (seen.before_position >= 0) {
        const double travel_ms = (part - seen.before_position) / raw_per_ms;
        out.from_contact_ms = ms(returned - seen.before_at) - travel_ms;
    }

    std::this_thread::sleep_for(50ms);
    const auto taken = steady::now();
    kill(link.simulator_pid(), SIGUSR2);
    int held = 1;
    while ((held = mxk7_holding(handle, error)) == 1 && steady::now() - taken < 2s) {
        std::this_thread::sleep_for(100us);
    }
    if (held == 0) {
        out.lost_ms = ms(steady::now() - taken);
    } else {
        out.failure = held < 0 ? error : "still holding after 2 s";
    }
    mxk7_close(handle);
    return out;
}

}  // namespace

int main() {
    setenv("MXK7_PROGRESS", "0", 1);  // fifty opens' discovery lines would bury the figures
    int status = 0;
    if (!benchlink::enter_private_link("grip_bench", status)) {
        return status;
    }
    distribution from_rest;
    distribution from_contact;
    distribution lost;
    int failures = 0;
    for (int i = 0; i < grips; ++i) {
        const grip_figures f = one_grip();
        if (!f.failure.empty()) {
            std::fprintf(stderr, "grip %d: %s\n", i, f.failure.c_str());
            ++failures;
            continue;
        }
        for (auto [d, v] :
             {std::pair{&from_rest, f.from_rest_ms}, std::pair{&from_contact, f.from_contact_ms},
              std::pair{&lost, f.lost_ms}}) {
            if (!std::isnan(v)) {
                d->add(v);
            }
        }
    }
    std::printf("grips on the simulator over veth, 10 ms cycle: %d, %d failed\n", grips, failures);
    from_rest.print("verdict from rest seen", "ms");
    from_contact.print("verdict from contact", "ms");
    lost.print("part lost", "ms");
    std::printf("%-28s n=%-5d %14s p50=%9.1f %13s max=%9.1f ms (measured once)\n",
                "before: python move_to held", 50, "", python_move_to_p50_ms, "",
                python_move_to_max_ms);
    return failures == 0 ? 0 : 1;
}
