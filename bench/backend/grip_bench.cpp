// Figures of the grip judgement against the simulator on a veth pair (needs root), one
// fresh link per grip since a part taken out does not come back. A watcher reads the
// status every 0.2 ms and keeps every change of position with the time it first saw it.
//   rigid part at 1500: the verdict from the first feedback at rest on the part, and from
//     the contact itself (estimated from the previous feedback and the jaw's speed, so it
//     includes the wait for the next 10 ms cycle);
//   soft part (gives 20 raw over 150 ms while its load builds up): the verdict from the
//     first feedback at the position where the jaw settled;
//   part lost, taken out (SIGUSR2: the jaw closes on at speed 1000) and sliding out at
//     40 raw/s: mxk7_holding 0 from the jaw passing the slip distance (estimated from
//     contact or the signal and the jaw's speed) and from the first feedback past it
//     (the watch decides on that very feedback, under the same lock as the status, so
//     this is about 0, give or take the two threads' polling).
// Goals: a verdict within 50 ms of the jaw settling, a part lost within 30 ms of the jaw
// moving on past the slip distance.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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
constexpr double slide_raw_per_ms = 40.0 / 1000.0;

// The polling move_to of the Python package before the judgement moved into the library,
// measured once on the build machine the same way (the obstacle at 1500, a 1 ms status
// watcher, 50 runs at commit 70134cf): its `held` came this long after the first feedback
// at rest.
constexpr double python_move_to_p50_ms = 108.4;
constexpr double python_move_to_max_ms = 112.4;

double ms(steady::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Every position the watcher saw, with the time it first saw it, and whether it was at rest.
struct sample {
    steady::time_point at;
    int position;
    bool moving;
};

class Watcher {
  public:
    explicit Watcher(mxk7_device* handle) : handle_(handle) {
        samples_.reserve(100000);
        thread_ = std::thread([this] { run(); });
    }
    ~Watcher() { stop(); }
    void stop() {
        watching_ = false;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    std::vector<sample> samples() {
        std::lock_guard<std::mutex> lock(mutex_);
        return samples_;
    }

  private:
    void run() {
        int last = -1;
        int last_moving = -1;
        while (watching_) {
            mxk7_status s{};
            if (mxk7_read(handle_, &s, nullptr) == 0 &&
                (s.position != last || s.moving != last_moving)) {
                std::lock_guard<std::mutex> lock(mutex_);
                samples_.push_back({steady::now(), s.position, s.moving != 0});
                last = s.position;
                last_moving = s.moving;
            }
            std::this_thread::sleep_for(200us);
        }
    }

    mxk7_device* handle_;
    std::atomic<bool> watching_{true};
    std::mutex mutex_;
    std::vector<sample> samples_;
    std::thread thread_;
};

enum class kind { rigid, soft, sliding };

struct grip_figures {
    double from_rest_ms = std::nan("");
    double from_contact_ms = std::nan("");
    double from_settled_ms = std::nan("");
    double lost_from_passing_ms = std::nan("");
    double lost_from_feedback_ms = std::nan("");
    std::string failure;
};

std::vector<std::string> sim_args(kind k) {
    switch (k) {
        case kind::rigid:
            return {"--obstacle", std::to_string(part)};
        case kind::soft:
            return {"--obstacle", std::to_string(part), "--compliance",
                    "20:150",     "--force-build-up",   "150"};
        case kind::sliding:
            return {"--obstacle", std::to_string(part), "--slip-rate", "40"};
    }
    return {};
}

// Until mxk7_holding says 0 (at most 3 s); returns when, or nothing.
bool wait_until_lost(mxk7_device* handle, steady::time_point& lost, std::string& failure) {
    char error[MXK7_ERROR_SIZE] = {};
    const auto from = steady::now();
    int held = 1;
    while ((held = mxk7_holding(handle, error)) == 1 && steady::now() - from < 3s) {
        std::this_thread::sleep_for(100us);
    }
    if (held != 0) {
        failure = held < 0 ? error : "still holding after 3 s";
        return false;
    }
    lost = steady::now();
    return true;
}

grip_figures one_grip(kind k) {
    grip_figures out;
    simtest::SimLink link(sim_args(k));
    char error[MXK7_ERROR_SIZE] = {};
    mxk7_device* handle = mxk7_open(0, 0, link.master_interface().c_str(), 0, error);
    if (handle == nullptr) {
        out.failure = error;
        return out;
    }
    mxk7_grip_settings settings{};
    settings.size = sizeof settings;
    mxk7_get_grip_settings(handle, &settings, nullptr);

    Watcher watcher(handle);
    mxk7_grip_result result{};
    result.size = sizeof result;
    const int rc = mxk7_grip(handle, 4095, speed, 30, -1, -1, 10000, &result, error);
    const auto returned = steady::now();
    if (rc != 0 || result.outcome != MXK7_GRIP_HOLDING) {
        out.failure = rc != 0 ? error : "outcome " + std::to_string(result.outcome);
        watcher.stop();
        mxk7_close(handle);
        return out;
    }

    // The contact, estimated from the last feedback short of the part and the jaw's speed.
    steady::time_point contact_at{};
    {
        const std::vector<sample> seen = watcher.samples();
        const sample* before = nullptr;
        for (const sample& s : seen) {
            if (s.at > returned) {
                break;
            }
            if (s.position < part) {
                before = &s;
            } else if (k == kind::rigid && s.position == part && !s.moving &&
                       std::isnan(out.from_rest_ms)) {
                out.from_rest_ms = ms(returned - s.at);
            }
            if (k == kind::soft && s.position == result.position && !s.moving &&
                std::isnan(out.from_settled_ms)) {
                out.from_settled_ms = ms(returned - s.at);
            }
        }
        if (before != nullptr) {
            const double travel_ms = (part - before->position) / raw_per_ms;
            contact_at = before->at +
                         std::chrono::microseconds(static_cast<std::int64_t>(travel_ms * 1000.0));
            if (k == kind::rigid) {
                out.from_contact_ms = ms(returned - contact_at);
            }
        }
    }

    // The part leaves: the jaw moves on towards the target, past the slip distance.
    if (k != kind::soft) {
        std::this_thread::sleep_for(50ms);
        steady::time_point taken{};
        if (k == kind::rigid) {
            taken = steady::now();
            kill(link.simulator_pid(), SIGUSR2);
        }
        steady::time_point lost{};
        if (wait_until_lost(handle, lost, out.failure)) {
            std::this_thread::sleep_for(5ms);
            // Reported positions are rounded: past the slip distance is half a step beyond.
            const double beyond = settings.slip_distance + 0.5;
            const double passing_ms =
                k == kind::rigid
                    ? ms(lost - taken) - beyond / raw_per_ms
                    : ms(lost - contact_at) - (result.position - part + beyond) / slide_raw_per_ms;
            if (contact_at != steady::time_point{} || k == kind::rigid) {
                out.lost_from_passing_ms = passing_ms;
            }
            for (const sample& s : watcher.samples()) {
                if (s.at > returned && s.position > result.position + settings.slip_distance) {
                    out.lost_from_feedback_ms = ms(lost - s.at);
                    break;
                }
            }
        }
    }
    watcher.stop();
    mxk7_close(handle);
    return out;
}

void print_goal(distribution& d, const char* name, double goal_ms) {
    d.print(name, "ms");
    if (!d.values.empty()) {
        std::printf("%-28s %s (max %.1f ms, goal %.0f ms)\n", "",
                    d.percentile(1.0) <= goal_ms ? "within the goal" : "ABOVE THE GOAL",
                    d.percentile(1.0), goal_ms);
    }
}

}  // namespace

int main() {
    setenv("MXK7_PROGRESS", "0", 1);  // the opens' discovery lines would bury the figures
    int status = 0;
    if (!benchlink::enter_private_link("grip_bench", status)) {
        return status;
    }
    distribution from_rest;
    distribution from_contact;
    distribution from_settled;
    distribution taken_passing;
    distribution taken_feedback;
    distribution sliding_passing;
    distribution sliding_feedback;
    int failures = 0;
    const std::pair<kind, const char*> kinds[] = {
        {kind::rigid, "rigid"}, {kind::soft, "soft"}, {kind::sliding, "sliding"}};
    for (const auto& [k, name] : kinds) {
        for (int i = 0; i < grips; ++i) {
            const grip_figures f = one_grip(k);
            if (!f.failure.empty()) {
                std::fprintf(stderr, "%s grip %d: %s\n", name, i, f.failure.c_str());
                ++failures;
                continue;
            }
            distribution* lost_passing = k == kind::rigid ? &taken_passing : &sliding_passing;
            distribution* lost_feedback = k == kind::rigid ? &taken_feedback : &sliding_feedback;
            for (auto [d, v] : {std::pair{&from_rest, f.from_rest_ms},
                                std::pair{&from_contact, f.from_contact_ms},
                                std::pair{&from_settled, f.from_settled_ms},
                                std::pair{lost_passing, f.lost_from_passing_ms},
                                std::pair{lost_feedback, f.lost_from_feedback_ms}}) {
                if (!std::isnan(v)) {
                    d->add(v);
                }
            }
        }
    }
    std::printf("grips on the simulator over veth, 10 ms cycle: %d of each kind, %d failed\n",
                grips, failures);
    std::printf("rigid part at 1500:\n");
    from_rest.print("verdict from rest seen", "ms");
    from_contact.print("verdict from contact", "ms");
    std::printf("%-28s n=%-5d %14s p50=%9.1f %13s max=%9.1f ms (measured once)\n",
                "before: python move_to held", 50, "", python_move_to_p50_ms, "",
                python_move_to_max_ms);
    std::printf("soft part (gives 20 raw over 150 ms, load 60 -> 300):\n");
    print_goal(from_settled, "verdict from settled", 50);
    std::printf("part lost, taken out (jaw on at 4 raw/ms):\n");
    print_goal(taken_passing, "from passing slip distance", 30);
    taken_feedback.print("from first feedback past", "ms");
    std::printf("part lost, sliding out at 40 raw/s:\n");
    print_goal(sliding_passing, "from passing slip distance", 30);
    sliding_feedback.print("from first feedback past", "ms");
    return failures == 0 ? 0 : 1;
}
