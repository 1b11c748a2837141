// Figures of the EtherCAT backend against the simulator on a veth pair:
//   open time to ready, time of one exchange, move echo latency in cycles, the CPU share
//   of an open handle (physical and simulated), and the cycle period as the gripper sees
//   it, beside the floor of a plain absolute clock_nanosleep loop measured in the same run.
// The period is taken from the frames' arrival at the simulator's end of the link (the
// kernel's capture time stamps, so the simulator's own wake-up does not blur it), from
// their departure at the master's end (stamped as the cycle thread hands them to the
// link: what a network card would put on the wire), and also from the simulator's cycle
// monitor as before. The two ends differ where the kernel defers the veth pair's
// delivery to its soft-interrupt thread, which a busy machine runs late.
// The CPU share is set beside this machine's price of a wake-up (a bare 1 kHz sleep):
// the cycle thread wakes about four times a cycle (the cycle's own wake and the three
// replies), and on the veth pair each send also pays for the simulator's wake-up.
// Goals on an idle machine: period deviation p99 <= 25 us and max <= 150 us; an open
// physical handle <= 0.5 % of a core (its cycle thread's own run time), a simulated one
// <= 1 %; echo within 2 cycles; one exchange with the sleeping receive wait at p99 within
// 1.2 times that of the spin it replaced.
// Then the period under load: parallel compile jobs on every core (default: as many as
// cores, for 600 s with the cycle thread's raised priority and 120 s without). Goals with
// the priority: deviation p99 <= 100 us, max <= 1 ms, no failed handle. Beside the
// handle, a bare sleeper of the same priority shows how late this kernel wakes such a
// thread under that load, and /proc/stat how much time the host took from the machine.
// Then priority inversion: the cycle thread and three CPU hogs on one core, with and
// without a thread that reads the status in a tight loop (aim: within 1.1 times).
//   backend_bench [--load-seconds S] [--load-jobs N] [--no-load] [--inversion-only]
// The loaded part disturbs everything else on the machine; shorter and lighter runs
// (say --load-seconds 30 --load-jobs 4) serve while developing.
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.h"
#include "bench_link.h"
#include "bus.h"
#include "capture.h"
#include "master/port.h"
#include "mxk7.h"
#include "platform/thread_priority.h"
#include "sim_link.h"

namespace {

using steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

using namespace benchfigures;

constexpr double period_us = 10000.0;

std::uint32_t get_u32(const unsigned char* bytes, bool swapped) {
    const std::uint32_t v = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) |
                            (static_cast<std::uint32_t>(bytes[3]) << 24);
    return swapped ? __builtin_bswap32(v) : v;
}

// The periods between the master's AL status reads (the first datagram of every cycle) in
// a capture of the simulator's end: FPRD of register 0x0130, as sent (working counter 0;
// the simulator's answer carries 1).
std::vector<double> cycle_periods(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    std::vector<double> periods;
    if (file.size() < 24) {
        return periods;
    }
    const std::uint32_t magic = get_u32(file.data(), false);
    const bool swapped = magic == 0xD4C3B2A1u || magic == 0x4D3CB2A1u;
    const bool nano = magic == 0xA1B23C4Du || magic == 0x4D3CB2A1u;
    double last = -1;
    for (std::size_t at = 24; at + 16 <= file.size();) {
        const double stamp = get_u32(&file[at], swapped) * 1e6 +
                             get_u32(&file[at + 4], swapped) / (nano ? 1000.0 : 1.0);
        const std::size_t length = get_u32(&file[at + 8], swapped);
        const unsigned char* frame = &file[at + 16];
        at += 16 + length;
        if (at > file.size() || length < 30) {
            break;
        }
        const bool al_status_read = frame[12] == 0x88 && frame[13] == 0xA4 && frame[16] == 0x04 &&
                                    frame[20] == 0x30 && frame[21] == 0x01 && frame[22] == 2 &&
                                    frame[28] == 0 && frame[29] == 0;
        if (!al_status_read) {
            continue;
        }
        if (last >= 0) {
            periods.push_back(stamp - last);
        }
        last = stamp;
    }
    return periods;
}

struct period_view {
    std::size_t periods = 0;
    double mean = 0;
    double p50 = 0;
    double p99 = 0;
    double max = 0;
};

// Deviation of each period from 10 ms.
period_view deviations(const std::vector<double>& periods) {
    period_view view;
    if (periods.empty()) {
        return view;
    }
    distribution deviation;
    for (double p : periods) {
        view.mean += p;
        deviation.add(std::fabs(p - period_us));
    }
    view.periods = periods.size();
    view.mean /= static_cast<double>(periods.size());
    view.p50 = deviation.percentile(0.5);
    view.p99 = deviation.percentile(0.99);
    view.max = deviation.percentile(1.0);
    return view;
}

void print_view(const char* name, const period_view& v) {
    std::printf("%-28s n=%-5zu mean period=%8.1f us  deviation p50=%6.1f p99=%6.1f max=%6.1f us\n",
                name, v.periods, v.mean, v.p50, v.p99, v.max);
}

void print_simulator_view(const char* name, const std::map<std::string, std::string>& report) {
    std::printf("%-28s cycles=%s mean=%s p50=%s p99=%s us, max deviation from the mean=%s us\n",
                name, value(report, "cycles").c_str(), value(report, "period_us_mean").c_str(),
                value(report, "period_us_p50").c_str(), value(report, "period_us_p99").c_str(),
                value(report, "period_us_max_dev").c_str());
}

std::string capture_path(const char* stem) {
    return std::string("/tmp/mxk7_backend_bench_") + stem + "_" + std::to_string(getpid()) +
           ".pcap";
}

struct cycle_run {
    period_view wire;  // arrival at the simulator's end
    period_view sent;  // departure at the master's end
    double cpu_percent = 0;
    double cycle_thread_cpu_percent = 0;
    double wake_ups_per_cycle = 0;
    double stolen_percent = 0;   // of the machine's time, while it ran
    distribution bare_lateness;  // of a bare sleeper beside it (us)
    int handle_failures = 0;
};

// The voluntary context switches of this process's thread of that name so far: its
// wake-ups from a sleep. 0 when there is none.
long thread_wake_ups(const char* name) {
    const std::filesystem::path folder = thread_folder(name);
    if (folder.empty()) {
        return 0;
    }
    std::ifstream status(folder / "status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
            return std::atol(line.c_str() + line.find(':') + 1);
        }
    }
    return 0;
}

// The machine's CPU time so far, all and stolen by the host (the hypervisor running
// something else on a virtual processor that had work), from /proc/stat, in clock ticks.
struct machine_time {
    double total = 0;
    double stolen = 0;
};
machine_time machine_times() {
    std::ifstream in("/proc/stat");
    std::string cpu;
    machine_time t;
    in >> cpu;
    for (int field = 0; field < 10; ++field) {
        double ticks = 0;
        in >> ticks;
        if (field < 8) {  // guest time is already in user time
            t.total += ticks;
        }
        if (field == 7) {
            t.stolen = ticks;
        }
    }
    return t;
}

// The first figure of /proc/loadavg, to tell an idle machine from a busy one.
std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string figure;
    in >> figure;
    return figure.empty() ? "?" : figure;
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

// The backend alone, exchanges back to back: the cost of one cycle's three datagrams,
// with the port's sleeping receive wait and with the spin it replaced, taken in turns
// (one exchange each), so that both meet the same moments of the machine.
// On a thread of the cycle thread's priority (raised where this process may), or of
// normal priority.
struct exchange_pair {
    distribution slept;
    distribution spun;
};

exchange_pair exchange_times(const std::string& adapter, bool raised) {
    std::unique_ptr<k7::Bus> bus = k7::open_bus(0, 0, adapter.c_str());
    bus->activate();
    const k7::command_frame query = {0x18, 0x00, 0xA0};
    exchange_pair times;
    int failed[2] = {0, 0};
    std::thread exchanges([&] {
        if (raised) {
            k7::raise_cycle_thread_priority();
        }
        for (int i = 0; i < 6000; ++i) {
            const bool sleeping = (i % 2) == 0;
            port_set_sleeping_wait_for_testing(sleeping);
            mxk7_status status{};
            const auto start = steady::now();
            const int rc = bus->exchange(query, status);
            (sleeping ? times.slept : times.spun).add(micros(steady::now() - start));
            failed[sleeping ? 0 : 1] += rc != 0;
            std::this_thread::sleep_for(1ms);
        }
    });
    exchanges.join();
    port_set_sleeping_wait_for_testing(true);
    for (const bool sleeping : {false, true}) {
        distribution& d = sleeping ? times.slept : times.spun;
        const std::string name = std::string("one exchange, ") + (sleeping ? "sleep" : "spin") +
                                 (raised ? ", raised" : ", normal");
        d.print(name.c_str(), "us");
        std::printf("%-28s %d of %zu\n", "  exchanges not ok", failed[sleeping ? 0 : 1],
                    d.values.size());
        std::printf("%-28s %.1f %% (mean), %.1f %% (p99)\n", "  share of the 10 ms cycle",
                    d.mean() / 100.0, d.percentile(0.99) / 100.0);
    }
    return times;
}

// Moves `next` on by `period_ns` and sleeps until then on the monotonic clock (absolute, so
// the loop keeps its rate whatever each pass costs).
void sleep_to_next(timespec& next, long period_ns) {
    next.tv_nsec += period_ns;
    while (next.tv_nsec >= 1000000000) {
        next.tv_nsec -= 1000000000;
        next.tv_sec += 1;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
    }
}

// The floor: the backend driven by a plain absolute clock_nanosleep loop, as a simple
// master would, with the thread's default timer slack.
cycle_run plain_sleep_floor(simtest::SimLink& link, int cycles) {
    std::unique_ptr<k7::Bus> bus = k7::open_bus(0, 0, link.master_interface().c_str());
    bus->activate();
    const k7::command_frame query = {0x18, 0x00, 0xA0};
    const std::string path = capture_path("floor");
    cycle_run run;
    {
        simtest::Capture capture(link.simulator_interface(), path);
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        const double cpu_before = cpu_seconds();
        const auto wall_before = steady::now();
        for (int i = 0; i < cycles; ++i) {
            mxk7_status status{};
            bus->exchange(query, status);
            sleep_to_next(next, 10000000);
        }
        run.cpu_percent =
            100.0 * (cpu_seconds() - cpu_before) / (micros(steady::now() - wall_before) / 1e6);
        capture.stop();
    }
    run.wire = deviations(cycle_periods(path));
    std::remove(path.c_str());
    return run;
}

// The floor of a 1 kHz cycle: a bare absolute clock_nanosleep loop, doing nothing else.
double millisecond_sleep_cpu_percent(std::chrono::seconds length) {
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const double cpu_before = cpu_seconds();
    const auto wall_before = steady::now();
    for (long i = 0; i < length / 1ms; ++i) {
        sleep_to_next(next, 1000000);
    }
    return 100.0 * (cpu_seconds() - cpu_before) / (micros(steady::now() - wall_before) / 1e6);
}

// A simulated handle left idle: the cost of its 1 kHz cycle.
double simulated_cpu_percent() {
    char error[256] = {};
    mxk7_device* handle = mxk7_open(0, 0, nullptr, 1, error);
    if (handle == nullptr) {
        std::fprintf(stderr, "simulated open failed: %s\n", error);
        std::exit(1);
    }
    const double cpu_before = cpu_seconds();
    const auto wall_before = steady::now();
    std::this_thread::sleep_for(10s);
    const double cpu = cpu_seconds() - cpu_before;
    mxk7_close(handle);
    return 100.0 * cpu / (micros(steady::now() - wall_before) / 1e6);
}

// The handle's sticky error, "" while it is healthy.
std::string handle_error(mxk7_device* handle) {
    mxk7_status status{};
    char error[256] = {};
    return mxk7_read(handle, &status, error) == 0 ? "" : error;
}

// An open handle on its own link: the period on the wire and the CPU share while idle,
// then moves. A handle that fails on the way (the simulator answering later than a
// datagram's 2 ms) is counted, reopened and the phase run again.
cycle_run cycle_figures(simtest::SimLink& link, std::chrono::seconds idle) {
    int handle_failures = 0;
    cycle_run run;
    mxk7_device* handle = open_or_die(link.master_interface());
    auto reopen = [&](const std::string& why) {
        ++handle_failures;
        std::printf("%-28s %s; reopened\n", "  handle failed", why.c_str());
        mxk7_close(handle);
        handle = open_or_die(link.master_interface());
    };

    const std::string path = capture_path("handle");
    const std::string sent_path = capture_path("handle_sent");
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The open's first period (from the OP wait's last status read) stays out.
        std::this_thread::sleep_for(1s);
        simtest::Capture capture(link.simulator_interface(), path);
        simtest::Capture sent(link.master_interface(), sent_path);
        const double cpu_before = cpu_seconds();
        const double cycle_before = benchfigures::thread_cpu_seconds("mxk7-cycle");
        const long wakes_before = thread_wake_ups("mxk7-cycle");
        const auto wall_before = steady::now();
        std::this_thread::sleep_for(idle);
        const double cpu = cpu_seconds() - cpu_before;
        const double cycle_cpu = benchfigures::thread_cpu_seconds("mxk7-cycle") - cycle_before;
        const long wakes = thread_wake_ups("mxk7-cycle") - wakes_before;
        const double wall = micros(steady::now() - wall_before) / 1e6;
        capture.stop();
        sent.stop();
        const std::string error = handle_error(handle);
        if (!error.empty()) {
            reopen(error);
            continue;
        }
        run.cpu_percent = 100.0 * cpu / wall;
        run.cycle_thread_cpu_percent = 100.0 * cycle_cpu / wall;
        run.wire = deviations(cycle_periods(path));
        run.sent = deviations(cycle_periods(sent_path));
        run.wake_ups_per_cycle = static_cast<double>(wakes) / (wall * 1e6 / period_us);
        std::printf("%-28s %.2f %% of one core (%.3f s CPU in %.1f s)\n", "CPU share, open handle",
                    run.cpu_percent, cpu, wall);
        break;
    }
    std::remove(path.c_str());
    std::remove(sent_path.c_str());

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
    std::printf("%-28s %d\n", "  handle failures", handle_failures);
    mxk7_close(handle);
    run.handle_failures = handle_failures;
    return run;
}

// The cycle thread's own run time while an open handle idles, with the sleeping receive
// wait or with the spin it replaced.
double idle_cycle_thread_cpu_percent(simtest::SimLink& link, bool sleeping,
                                     std::chrono::seconds length) {
    port_set_sleeping_wait_for_testing(sleeping);
    mxk7_device* handle = open_or_die(link.master_interface());
    std::this_thread::sleep_for(1s);
    const double before = benchfigures::thread_cpu_seconds("mxk7-cycle");
    const auto wall_before = steady::now();
    std::this_thread::sleep_for(length);
    const double cpu = benchfigures::thread_cpu_seconds("mxk7-cycle") - before;
    const double wall = micros(steady::now() - wall_before) / 1e6;
    mxk7_close(handle);
    port_set_sleeping_wait_for_testing(true);
    return 100.0 * cpu / wall;
}

// The cycle thread's scheduling policy as the kernel reports it (field 41 of its stat).
std::string cycle_thread_policy() {
    const std::filesystem::path folder = thread_folder("mxk7-cycle");
    if (folder.empty()) {
        return "no cycle thread";
    }
    std::ifstream stat(folder / "stat");
    std::string text;
    std::getline(stat, text);
    // The command name may hold spaces; the fields after it are counted from its ")".
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int number = 3; number <= 41 && fields >> field; ++number) {
    }
    return field == "1" ? "SCHED_FIFO" : field == "0" ? "SCHED_OTHER, not raised" : field;
}

// Priority inversion: the cycle thread, three CPU hogs of normal priority and, in the
// second run, a thread that reads the status in a tight loop, all on one core. A cycle
// that waited for a lock the preempted reader holds would wait until the hogs let the
// reader run again; the aim is the second run within 1.1 times the first.
struct inversion_run {
    period_view periods;  // deviation from 10 ms
    double p99_period_us = 0;
    std::size_t cycles = 0;
    double span_us = 0;  // from the first cycle captured to the last
    long reads = 0;
};

inversion_run one_core_run(simtest::SimLink& link, bool reader, std::chrono::seconds length) {
    cpu_set_t all{};
    sched_getaffinity(0, sizeof all, &all);
    int core = -1;
    for (int c = CPU_SETSIZE - 1; c >= 0 && core < 0; --c) {
        core = CPU_ISSET(c, &all) ? c : -1;
    }
    cpu_set_t one{};
    CPU_SET(core, &one);
    // The cycle thread inherits the opener's core.
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    mxk7_device* handle = open_or_die(link.master_interface());
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
    }
    if (reader) {
        threads.emplace_back([&] {
            mxk7_status status{};
            while (!stop.load(std::memory_order_relaxed)) {
                mxk7_read(handle, &status, nullptr);
                reads.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    for (std::thread& t : threads) {
        pthread_setaffinity_np(t.native_handle(), sizeof one, &one);
    }
    std::this_thread::sleep_for(1s);
    const std::string path = capture_path(reader ? "inversion_reader" : "inversion");
    inversion_run run;
    {
        simtest::Capture capture(link.simulator_interface(), path);
        std::this_thread::sleep_for(length);
        capture.stop();
    }
    stop.store(true);
    for (std::thread& t : threads) {
        t.join();
    }
    const std::string policy = cycle_thread_policy();
    const std::string error = handle_error(handle);
    mxk7_close(handle);
    pthread_setaffinity_np(pthread_self(), sizeof all, &all);
    std::vector<double> periods = cycle_periods(path);
    std::remove(path.c_str());
    run.periods = deviations(periods);
    run.cycles = periods.size() + (periods.empty() ? 0 : 1);
    for (const double p : periods) {
        run.span_us += p;
    }
    std::sort(periods.begin(), periods.end());
    run.p99_period_us =
        periods.empty() ? 0 : periods[static_cast<std::size_t>(0.99 * (periods.size() - 1))];
    run.reads = reads.load();
    std::printf("%-28s core %d, cycle thread %s%s%s\n",
                reader ? "  with a tight reader" : "  three hogs alone", core, policy.c_str(),
                error.empty() ? "" : "; handle failed: ", error.c_str());
    return run;
}

void inversion_rows(simtest::SimLink& link) {
    constexpr auto length = 6s;
    std::printf("\nPriority inversion: cycle thread and three CPU hogs on one core, %lld s:\n",
                static_cast<long long>(length.count()));
    const inversion_run alone = one_core_run(link, false, length);
    const inversion_run read = one_core_run(link, true, length);
    const auto row = [](const char* name, const inversion_run& r) {
        std::printf("%-28s p99 period %8.0f us, %zu cycles in %.2f s, max deviation %.0f us", name,
                    r.p99_period_us, r.cycles, r.span_us / 1e6, r.periods.max);
        if (r.reads > 0) {
            std::printf(", %ld reads", r.reads);
        }
        std::printf("\n");
    };
    row("  without a reader", alone);
    row("  with a tight reader", read);
    if (alone.p99_period_us > 0 && alone.cycles > 0) {
        std::printf("%-28s p99 %.3fx, cycles %.3fx (aim: within 1.1x)\n", "  reader / without",
                    read.p99_period_us / alone.p99_period_us,
                    static_cast<double>(alone.cycles) / static_cast<double>(read.cycles));
    }
}

// Parallel builds: `jobs` loops, each compiling one of the library's sources again and
// again, in process groups of their own that the destructor ends.
class BuildLoad {
  public:
    explicit BuildLoad(int jobs) {
        const std::string compile = std::string("exec g++ -std=c++20 -O2 -I") + MXK7_SOURCE_DIR +
                                    "/library -I" + MXK7_SOURCE_DIR + "/library/include -c " +
                                    MXK7_SOURCE_DIR + "/library/device.cpp -o /dev/null";
        const std::string loop = "while :; do sh -c '" + compile + "'; done";
        for (int i = 0; i < jobs; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                setpgid(0, 0);
                execl("/bin/sh", "sh", "-c", loop.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
            if (pid > 0) {
                setpgid(pid, pid);
                groups_.push_back(pid);
            }
        }
    }
    ~BuildLoad() {
        for (pid_t group : groups_) {
            kill(-group, SIGKILL);
        }
        for (pid_t group : groups_) {
            waitpid(group, nullptr, 0);
        }
    }
    BuildLoad(const BuildLoad&) = delete;
    BuildLoad& operator=(const BuildLoad&) = delete;

  private:
    std::vector<pid_t> groups_;
};

// A bare sleeper beside the handle: a thread of the cycle thread's priority and timer
// slack, with nothing to do but sleep to absolute 10 ms deadlines. How late it wakes is
// this kernel's own floor for the cycle under the same load (with a kernel that cannot
// be preempted, a woken real-time thread waits until the running task gives up the core).
class BareSleeper {
  public:
    BareSleeper()
        : thread_([this] {
              k7::raise_cycle_thread_priority();
              prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
              timespec next{};
              clock_gettime(CLOCK_MONOTONIC, &next);
              while (!stop_.load()) {
                  sleep_to_next(next, 10000000);
                  timespec now{};
                  clock_gettime(CLOCK_MONOTONIC, &now);
                  lateness_.add(static_cast<double>(now.tv_sec - next.tv_sec) * 1e6 +
                                static_cast<double>(now.tv_nsec - next.tv_nsec) / 1e3);
              }
          }) {}
    ~BareSleeper() { finish(); }
    BareSleeper(const BareSleeper&) = delete;
    BareSleeper& operator=(const BareSleeper&) = delete;

    distribution& finish() {
        stop_.store(true);
        if (thread_.joinable()) {
            thread_.join();
        }
        return lateness_;
    }

  private:
    std::atomic<bool> stop_{false};
    distribution lateness_;
    std::thread thread_;
};

// An open handle under the build load for `length`: the period on the wire, and the
// handles that failed (each reopened at once).
cycle_run loaded_run(bool raised, std::chrono::seconds length, int jobs) {
    if (raised) {
        unsetenv("MXK7_REALTIME");
    } else {
        setenv("MXK7_REALTIME", "0", 1);
    }
    simtest::SimLink link;
    cycle_run run;
    const std::string path = capture_path(raised ? "loaded_raised" : "loaded_normal");
    const std::string sent_path = path + ".sent";
    {
        BuildLoad load(jobs);
        std::this_thread::sleep_for(3s);  // the jobs under way
        mxk7_device* handle = open_or_die(link.master_interface());
        std::this_thread::sleep_for(1s);
        simtest::Capture capture(link.simulator_interface(), path);
        simtest::Capture sent(link.master_interface(), sent_path);
        const machine_time before = machine_times();
        BareSleeper bare;
        const auto end = steady::now() + length;
        while (steady::now() < end) {
            std::this_thread::sleep_for(1s);
            const std::string error = handle_error(handle);
            if (!error.empty()) {
                ++run.handle_failures;
                std::printf("%-28s %s; reopened\n", "  handle failed", error.c_str());
                mxk7_close(handle);
                handle = open_or_die(link.master_interface());
            }
        }
        const machine_time after = machine_times();
        run.bare_lateness = bare.finish();
        capture.stop();
        sent.stop();
        mxk7_close(handle);
        run.stolen_percent = 100.0 * (after.stolen - before.stolen) / (after.total - before.total);
        std::printf("%-28s %s (%d compile jobs, %s priority, %lld s)\n", "  load average",
                    load_average().c_str(), jobs, raised ? "raised" : "normal",
                    static_cast<long long>(length.count()));
    }
    unsetenv("MXK7_REALTIME");
    run.wire = deviations(cycle_periods(path));
    run.sent = deviations(cycle_periods(sent_path));
    std::remove(path.c_str());
    std::remove(sent_path.c_str());
    return run;
}

void print_goal(const char* name, double figure, double goal, const char* unit) {
    std::printf("  %-26s %7.2f %s (goal <= %g): %s\n", name, figure, unit, goal,
                figure <= goal ? "met" : "missed");
}

}  // namespace

struct options {
    std::chrono::seconds load_seconds{600};
    int load_jobs = static_cast<int>(std::thread::hardware_concurrency());
    bool load = true;
    bool inversion_only = false;
};

options parse(int argc, char** argv) {
    options o;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--no-load") {
            o.load = false;
        } else if (option == "--load-seconds" && i + 1 < argc) {
            o.load_seconds = std::chrono::seconds(std::atol(argv[++i]));
        } else if (option == "--inversion-only") {
            o.inversion_only = true;
        } else if (option == "--load-jobs" && i + 1 < argc) {
            o.load_jobs = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr,
                         "usage: backend_bench [--load-seconds S] [--load-jobs N] [--no-load] "
                         "[--inversion-only]\n");
            std::exit(2);
        }
    }
    return o;
}

int main(int argc, char** argv) {
    const options o = parse(argc, argv);
    int status = 0;
    if (!benchlink::enter_private_link("backend_bench", status)) {
        return status;
    }
    if (o.inversion_only) {
        simtest::SimLink link;
        inversion_rows(link);
        return 0;
    }
    exchange_pair raised;  // at the cycle thread's priority
    exchange_pair normal;
    {
        simtest::SimLink link;
        open_times(link.master_interface());
        raised = exchange_times(link.master_interface(), true);
        normal = exchange_times(link.master_interface(), false);
    }
    constexpr auto idle = 20s;
    cycle_run floor;
    {
        simtest::SimLink link;
        floor = plain_sleep_floor(link, static_cast<int>(idle / 10ms));
        print_simulator_view("plain sleep (simulator)", link.stop_and_report());
    }
    cycle_run ours;
    double spinning_cpu = 0;
    double sleeping_cpu = 0;
    {
        simtest::SimLink link;
        ours = cycle_figures(link, idle);
        spinning_cpu = idle_cycle_thread_cpu_percent(link, false, idle);
        sleeping_cpu = idle_cycle_thread_cpu_percent(link, true, idle);
        inversion_rows(link);
        print_simulator_view("open handles (simulator)", link.stop_and_report());
    }
    const double simulated = simulated_cpu_percent();
    const double millisecond_floor = millisecond_sleep_cpu_percent(10s);
    const std::string idle_load = load_average();
    cycle_run loaded_raised;
    cycle_run loaded_normal;
    if (o.load) {
        std::printf("\nUnder load:\n");
        loaded_raised = loaded_run(true, o.load_seconds, o.load_jobs);
        loaded_normal =
            loaded_run(false, std::min(o.load_seconds, std::chrono::seconds(120)), o.load_jobs);
    }

    std::printf("\nCycle period as the gripper sees it (arrival at the simulator's end):\n");
    print_view("plain sleep floor", floor.wire);
    print_view("open handle", ours.wire);
    print_view("  sent, at the master's end", ours.sent);
    std::printf("%-28s %.2f %% of one core (the exchanges' busy-waits included)\n",
                "CPU share, plain sleep", floor.cpu_percent);
    std::printf("%-28s %.2f %% of one core, %+.2f %% over the plain sleep\n",
                "CPU share, open handle", ours.cpu_percent, ours.cpu_percent - floor.cpu_percent);
    std::printf("%-28s %.2f %% of one core\n", "CPU share, 1 kHz bare sleep", millisecond_floor);
    std::printf("%-28s %.2f %% of one core\n", "CPU share, simulated handle", simulated);
    std::printf("%-28s %.2f %% of one core (its own run time)\n", "CPU share, cycle thread",
                ours.cycle_thread_cpu_percent);
    // A bare 1 kHz sleep wakes a thousand times a second: its share is the price of that
    // many wake-ups on this machine.
    const double wake_floor =
        ours.wake_ups_per_cycle * (1e6 / period_us) * millisecond_floor / 1000.0;
    std::printf("%-28s %.2f a cycle; on this machine their price alone is %.2f %% of one core\n",
                "  wake-ups", ours.wake_ups_per_cycle, wake_floor);
    std::printf(
        "%-28s %.2f %% sleeping receive wait, %.2f %% spinning (a second pair of "
        "runs)\n",
        "  the same, idle handle", sleeping_cpu, spinning_cpu);
    std::printf("\nOne exchange, sleeping receive wait beside the spin:\n");
    const auto compare = [](const char* name, distribution& sleeping, distribution& spinning) {
        std::printf("%-28s p50 %.1f / %.1f us, p99 %.1f / %.1f us: p99 %.2f times the spin's\n",
                    name, sleeping.percentile(0.5), spinning.percentile(0.5),
                    sleeping.percentile(0.99), spinning.percentile(0.99),
                    sleeping.percentile(0.99) / spinning.percentile(0.99));
    };
    compare("  sleep / spin, raised", raised.slept, raised.spun);
    compare("  sleep / spin, normal", normal.slept, normal.spun);
    if (o.load) {
        std::printf("\nCycle period under load (arrival at the simulator's end):\n");
        print_view("raised priority", loaded_raised.wire);
        print_view("  sent, at the master's end", loaded_raised.sent);
        std::printf("%-28s %d\n", "  handle failures", loaded_raised.handle_failures);
        std::printf("%-28s %.2f %% of the machine's time\n", "  stolen by the host",
                    loaded_raised.stolen_percent);
        loaded_raised.bare_lateness.print("  bare sleeper, woke late", "us");
        print_view("normal priority", loaded_normal.wire);
        print_view("  sent, at the master's end", loaded_normal.sent);
        std::printf("%-28s %d\n", "  handle failures", loaded_normal.handle_failures);
        std::printf("%-28s %.2f %% of the machine's time\n", "  stolen by the host",
                    loaded_normal.stolen_percent);
        loaded_normal.bare_lateness.print("  bare sleeper, woke late", "us");
    }
    std::printf("\nGoals (idle part; load average then %s):\n", idle_load.c_str());
    print_goal("deviation p99", ours.wire.p99, 25, "us");
    print_goal("deviation max", ours.wire.max, 150, "us");
    print_goal("cycle thread CPU", ours.cycle_thread_cpu_percent, 0.5, "%");
    print_goal("simulated handle CPU", simulated, 1, "%");
    print_goal("exchange p99/spin, raised",
               raised.slept.percentile(0.99) / raised.spun.percentile(0.99), 1.2, "x");
    if (o.load) {
        std::printf("Goals under load, raised priority:\n");
        print_goal("deviation p99", loaded_raised.wire.p99, 100, "us");
        print_goal("deviation max", loaded_raised.wire.max, 1000, "us");
        print_goal("  sent: deviation p99", loaded_raised.sent.p99, 100, "us");
        print_goal("  sent: deviation max", loaded_raised.sent.max, 1000, "us");
        print_goal("failed handles", loaded_raised.handle_failures, 0, "");
    }
    std::printf(
        "Note: the simulator's own figures include its wake-up for every frame and each\n"
        "open's first, short period (from the OP wait's last status read).\n");
    return 0;
}
