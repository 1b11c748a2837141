/*
 * Each call of cycle_start records a period and settles whether the cycle is lost, asking three
 * sources in turn: a forced run under way, the start of the configured run, then random loss. The
 * periods are kept in arrival order, and periods() works on a sorted copy.
 */
#include "cycle_monitor.h"

#include <algorithm>
#include <cmath>

namespace sim {

CycleMonitor::CycleMonitor(const SegmentConfig& config)
    // Its own stream, so that --drop and --lose-cycles do not disturb each other's plan.
    : random_(config.seed ^ 0x5DEECE66Dull),
      fraction_(config.lose_cycles),
      max_run_(config.max_lost_run),
      run_at_(config.lose_run_at) {
    periods_us_.reserve(1 << 16);
}

bool CycleMonitor::cycle_start(std::uint64_t now_us, std::uint64_t op_since_us) {
    ++cycles_;
    // A start from before the latest entry into OP belongs to an earlier stay, so the gap across
    // it is not counted as a period.
    if (last_start_us_ && *last_start_us_ >= op_since_us) {
        periods_us_.push_back(now_us - *last_start_us_);
    }
    last_start_us_ = now_us;

    bool lose = false;
    if (forced_left_ > 0) {
        lose = true;
        --forced_left_;
    } else if (run_at_ && !run_done_ && now_us >= op_since_us + std::uint64_t{run_at_->ms} * 1000) {
        // Set even for a run of 0 cycles, so that this branch is taken once and random loss
        // resumes with the next call.
        run_done_ = true;
        if (run_at_->cycles > 0) {
            lose = true;
            // A run of 3 loses this cycle and leaves 2 for the next two calls; max_run_ does not
            // limit it.
            forced_left_ = run_at_->cycles - 1;
        }
    } else if (fraction_ > 0) {
        // The number is drawn before the run limit is tested, so reaching the limit does not shift
        // the random sequence.
        lose = random_.uniform() < fraction_ && run_ < max_run_;
    }
    run_ = lose ? run_ + 1 : 0;
    longest_run_ = std::max(longest_run_, run_);
    if (lose) {
        ++lost_;
    }
    return lose;
}

PeriodFigures CycleMonitor::periods() const {
    PeriodFigures figures;
    if (periods_us_.empty()) {
        return figures;
    }
    std::vector<std::uint64_t> sorted = periods_us_;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0;
    for (const std::uint64_t period : sorted) {
        sum += static_cast<double>(period);
    }
    figures.mean = sum / static_cast<double>(sorted.size());
    // Nearest rank: the smallest period that at least p percent of the periods do not exceed.
    const auto rank = [&](double percent) {
        // With 10 periods p50 takes rank 5, sorted[4], and p99 rounds 9.9 up to rank 10,
        // sorted[9].
        const auto n = static_cast<std::size_t>(
            std::ceil(percent / 100.0 * static_cast<double>(sorted.size())));
        return sorted[std::max<std::size_t>(n, 1) - 1];
    };
    figures.p50 = rank(50);
    figures.p99 = rank(99);
    figures.max_deviation = std::max(std::abs(static_cast<double>(sorted.front()) - figures.mean),
                                     std::abs(static_cast<double>(sorted.back()) - figures.mean));
    return figures;
}

}  // namespace sim
