// bench_core [seconds]: how fast a simulated handle opens and follows a move, whether
// its cycle keeps 1 kHz, and what an idle handle costs in CPU. Prints figures only.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "bus.h"
#include "device.h"
#include "mxk7.h"

namespace {

using monotonic = std::chrono::steady_clock;

double micros(monotonic::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// Takes the samples by value so that sorting leaves the caller's vector in its order. At least one
// sample is required, because size() - 1 wraps on an empty vector; the callers pass 100, 1000 and
// 100000.
void print_spread(const char* what, std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    double sum = 0;
    for (double s : samples) {
        sum += s;
    }
    // The index is cut down to a whole number, not interpolated: with 100 samples, q = 0.99 gives
    // 0.99 * 99 = 98.01, so element 98, the second largest.
    const auto at = [&](double q) {
        return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))];
    };
    std::printf("%-28s n=%zu mean=%.1f us  p50=%.1f us  p99=%.1f us  max=%.1f us\n", what,
                samples.size(), sum / static_cast<double>(samples.size()), at(0.5), at(0.99),
                samples.back());
}

// The simulated bus, counting its exchanges.
class CountingBus final : public k7::Bus {
  public:
    // Keeps a reference to the counter, so the counter must outlive the bus; in main it is
    // declared before the handle that owns the bus is opened.
    explicit CountingBus(std::atomic<long>& count)
        : inner_(k7::make_simulated_bus()), count_(count) {}
    int exchange(const k7::command_frame& frame, mxk7_status& status) override {
        // Relaxed order is enough, as the number is a plain tally and no other data is published
        // through it.
        count_.fetch_add(1, std::memory_order_relaxed);
        return inner_->exchange(frame, status);
    }
    int upload(unsigned short index, unsigned char subindex, unsigned char* buffer,
               unsigned size) override {
        return inner_->upload(index, subindex, buffer, size);
    }
    int period_us() const override { return inner_->period_us(); }

  private:
    std::unique_ptr<k7::Bus> inner_;
    std::atomic<long>& count_;
};

// User plus system time of the whole process, so the handle's own work is included whichever
// thread does it.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    char error[256] = {};

    std::vector<double> opens;
    std::vector<double> closes;
    for (int i = 0; i < 100; ++i) {
        const auto start = monotonic::now();
        mxk7_device* handle = mxk7_open(0, 0, nullptr, 1, error);
        const auto opened = monotonic::now();
        if (handle == nullptr) {
            std::fprintf(stderr, "open failed: %s\n", error);
            return 1;
        }
        mxk7_close(handle);
        opens.push_back(micros(opened - start));
        closes.push_back(micros(monotonic::now() - opened));
    }
    print_spread("mxk7_open (simulated)", opens);
    print_spread("mxk7_close (simulated)", closes);

    mxk7_device* handle = mxk7_open(0, 0, nullptr, 1, error);
    if (handle == nullptr) {
        std::fprintf(stderr, "open failed: %s\n", error);
        return 1;
    }
    std::vector<double> moves;
    for (int i = 0; i < 1000; ++i) {
        const auto start = monotonic::now();
        // The target is i itself, since i stays below 1000 and the remainder by 4096 never wraps;
        // each move therefore asks for a different target than the one before.
        if (mxk7_move(handle, i % 4096, 1000, i % 2 == 0 ? -1 : 50, error) != 0) {
            std::fprintf(stderr, "move failed: %s\n", error);
            return 1;
        }
        moves.push_back(micros(monotonic::now() - start));
    }
    print_spread("mxk7_move to echo", moves);

    std::vector<double> reads;
    mxk7_status status{};
    for (int i = 0; i < 100000; ++i) {
        const auto start = monotonic::now();
        mxk7_read(handle, &status, error);
        reads.push_back(micros(monotonic::now() - start));
    }
    print_spread("mxk7_read", reads);
    mxk7_close(handle);

    // Cycle rate and idle cost, measured on one idle handle.
    std::atomic<long> exchanges{0};
    // The factory captures the counter by reference, so the handle has to be closed before main
    // leaves the counter's scope.
    handle =
        k7::open_device([&] { return std::make_unique<CountingBus>(exchanges); }, false, error);
    if (handle == nullptr) {
        std::fprintf(stderr, "open failed: %s\n", error);
        return 1;
    }
    // Read after the open has returned, so that exchanges made while opening do not count as idle
    // cycles.
    const long first = exchanges.load();
    const double cpu_before = cpu_seconds();
    const auto start = monotonic::now();
    // This thread sleeps through the window and adds next to nothing to the CPU time measured for
    // the process.
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double wall = std::chrono::duration<double>(monotonic::now() - start).count();
    const double cpu = cpu_seconds() - cpu_before;
    // Taken before the close, so that exchanges made by closing stay out of the rate. With 3000
    // exchanges in 3.00 s the line below prints 1000.0 Hz.
    const long cycles = exchanges.load() - first;
    mxk7_close(handle);

    std::printf("idle handle over %.2f s: %ld cycles = %.1f Hz (nominal 1000 Hz)\n", wall, cycles,
                static_cast<double>(cycles) / wall);
    std::printf("idle handle CPU: %.3f s = %.2f %% of one core\n", cpu, 100.0 * cpu / wall);
    return 0;
}
