// The exchange cycles of the master while the gripper is in OP: counts them, measures
// the period from one cycle start to the next, and decides which cycles are lost.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "random.h"
#include "segment.h"

namespace sim {

struct PeriodFigures {
    double mean = 0;
    std::uint64_t p50 = 0;
    std::uint64_t p99 = 0;
    double max_deviation = 0;  // largest distance of a period from the mean
};

class CycleMonitor {
  public:
    explicit CycleMonitor(const SegmentConfig& config);

    // A cycle starts at now_us; the gripper has been in OP since op_since_us.
    // Returns true when this cycle is to be lost.
    bool cycle_start(std::uint64_t now_us, std::uint64_t op_since_us);

    unsigned long cycles() const { return cycles_; }
    unsigned long lost() const { return lost_; }
    int longest_lost_run() const { return longest_run_; }
    PeriodFigures periods() const;

  private:
    Random random_;
    double fraction_;
    int max_run_;
    std::optional<LostRun> run_at_;
    bool run_done_ = false;
    std::uint32_t forced_left_ = 0;
    int run_ = 0;
    int longest_run_ = 0;
    unsigned long cycles_ = 0;
    unsigned long lost_ = 0;
    std::optional<std::uint64_t> last_start_us_;
    std::vector<std::uint64_t> periods_us_;
};

}  // namespace sim
