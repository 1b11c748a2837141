// The grip judgement: fed every valid feedback by the cycle thread, under the handle's
// state lock, it decides a grip's verdict and watches a held part. Bounded work per
// feedback, no allocation, no lock of its own.
#pragma once

#include <chrono>
#include <cstdint>

#include "mxk7.h"
#include "platform/monotonic.h"

namespace k7 {

class GripJudge {
  public:
    using time_point = monotonic::time_point;

    static constexpr int default_contact_load = 100;  // per mille
    static constexpr int rest_feedbacks = 3;          // consecutive, moving 0, position steady
    static constexpr int rest_drift = 2;              // raw steps a jaw at rest may wander
    static constexpr int target_reach = 2;            // raw steps from the target that reach it
    static constexpr int lost_feedbacks = 2;          // consecutive, before a part counts lost
    // A jaw at rest without load is stopped only after this: the force of a fresh contact
    // takes a moment to rise above the threshold.
    static constexpr std::chrono::milliseconds no_contact_rest{200};

    struct verdict {
        int outcome = 0;  // MXK7_GRIP_..., 0 for a fault (status.fault holds its code)
        mxk7_status status{};
        time_point at{};
    };

    void set_contact_load(int per_mille) { contact_load_ = per_mille; }

    // A grip's command got the number `command`; it is judged from the first feedback
    // that echoes it. Any earlier verdict is forgotten.
    void begin(std::uint64_t command, int target, int part_min, int part_max);
    // The grip call has returned; the holding watch (if any) goes on.
    void end() { active_ = false; }
    // Another command replaced the one being sent: a grip in progress is stopped, and a
    // held part is no longer watched.
    void command_replaced(const mxk7_status& newest, time_point now);
    // One valid feedback; `command` is the number of the frame it answered.
    void observe(const mxk7_status& feedback, std::uint64_t command, bool echo, time_point now);

    bool decided() const { return active_ && decided_; }
    const verdict& result() const { return verdict_; }
    bool holding() const { return holding_; }

  private:
    bool pressing(const mxk7_status& feedback) const;
    void decide(int outcome, const mxk7_status& feedback, time_point now);
    void watch_hold(const mxk7_status& feedback);

    int contact_load_ = default_contact_load;

    bool active_ = false;
    bool decided_ = false;
    std::uint64_t command_ = 0;
    int target_ = 0;
    int part_min_ = -1;
    int part_max_ = -1;
    verdict verdict_;

    int rest_count_ = 0;
    int rest_anchor_ = 0;
    time_point rest_since_{};

    bool holding_ = false;
    int hold_position_ = 0;
    int hold_target_ = 0;
    int lost_count_ = 0;
};

}  // namespace k7
