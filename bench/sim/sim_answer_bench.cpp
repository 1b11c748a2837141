// How fast the simulator answers: the round trip of one datagram over a veth pair (the
// time a master waits), and the core's own processing time per frame. Prints figures;
// needs root for the veth part and says so otherwise.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "raw_master.h"
#include "sim_link.h"

namespace {

using clock_type = std::chrono::steady_clock;

struct Figures {
    double p50 = 0;
    double p99 = 0;
    double max = 0;
};

Figures figures(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double fraction) {
        return samples[static_cast<std::size_t>(fraction *
                                                static_cast<double>(samples.size() - 1))];
    };
    return Figures{at(0.50), at(0.99), samples.back()};
}

// One backend cycle's three datagrams, each through Segment::process in-process.
void core_figures(int frames) {
    simtest::SegmentDriver driver;
    driver.to_op();
    const std::vector<std::uint8_t> status =
        simtest::build_frame({simtest::Datagram{simtest::FPRD, driver.station, 0x0130, {0, 0}}});
    std::vector<std::uint8_t> reply(2048);
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        const auto start = clock_type::now();
        driver.segment.process(status.data(), status.size(), reply.data(), reply.size(),
                               driver.now_us);
        samples.push_back(
            std::chrono::duration<double, std::micro>(clock_type::now() - start).count());
        driver.now_us += 10;
        if (i % 1000 == 0) {
            driver.write_outputs(simtest::SegmentDriver::query());  // keep the watchdog fed
        }
    }
    const Figures f = figures(samples);
    std::printf(
        "core: Segment::process of an AL status read: p50 %.2f us, p99 %.2f us, max %.2f us (%d "
        "frames)\n",
        f.p50, f.p99, f.max, frames);
}

int veth_figures(int round_trips) {
    std::string reason = simtest::integration_skip_reason();
    if (reason.empty() && !simtest::enter_private_netns(&reason)) {
        reason = "cannot enter a network namespace: " + reason;
    }
    if (!reason.empty()) {
        std::printf("veth: skipped: %s\n", reason.c_str());
        return 0;
    }
    simtest::SimLink link;
    simtest::RawMaster master(link.master_interface(), 1000);
    master.assign_station();
    for (int i = 0; i < 200; ++i) {  // warm-up
        master.al_status();
    }
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(round_trips));
    int lost = 0;
    for (int i = 0; i < round_trips; ++i) {
        const auto start = clock_type::now();
        const simtest::Datagram reply = master.one(simtest::FPRD, master.station, 0x0130, {0, 0});
        const double us =
            std::chrono::duration<double, std::micro>(clock_type::now() - start).count();
        if (reply.wkc != 1) {
            ++lost;
            continue;
        }
        samples.push_back(us);
    }
    const Figures f = figures(samples);
    std::printf(
        "veth: FPRD round trip through mxk7_slave_sim: p50 %.1f us, p99 %.1f us, max %.1f us"
        " (%zu answered, %d lost)\n",
        f.p50, f.p99, f.max, samples.size(), lost);
    std::printf("      (the master's datagram time-outs are 2000 us and more)\n");
    return lost == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(100, std::atoi(argv[1])) : 20000;
    core_figures(count);
    return veth_figures(count);
}
