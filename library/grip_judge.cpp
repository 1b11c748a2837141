#include "grip_judge.h"

#include <cstdlib>

namespace k7 {

void GripJudge::begin(std::uint64_t command, int target, int part_min, int part_max) {
    active_ = true;
    decided_ = false;
    command_ = command;
    target_ = target;
    part_min_ = part_min;
    part_max_ = part_max;
    verdict_ = verdict{};
    rest_count_ = 0;
}

void GripJudge::command_replaced(const mxk7_status& newest, time_point now) {
    holding_ = false;
    if (active_ && !decided_) {
        decide(MXK7_GRIP_STOPPED, newest, now);
    }
}

bool GripJudge::pressing(const mxk7_status& feedback) const {
    // Either sign: a jaw opening against the inside of a part presses outwards.
    return std::abs(feedback.load) >= contact_load_;
}

void GripJudge::decide(int outcome, const mxk7_status& feedback, time_point now) {
    decided_ = true;
    verdict_ = verdict{outcome, feedback, now};
    if (outcome == MXK7_GRIP_HOLDING) {
        holding_ = true;
        hold_position_ = feedback.position;
        hold_target_ = target_;
        lost_count_ = 0;
    }
}

void GripJudge::watch_hold(const mxk7_status& feedback) {
    const int onwards = hold_target_ >= hold_position_ ? feedback.position - hold_position_
                                                       : hold_position_ - feedback.position;
    const bool slipping = feedback.moving != 0 || onwards > target_reach || !pressing(feedback);
    // Two in a row, so that one noisy load reading does not drop a held part.
    lost_count_ = slipping ? lost_count_ + 1 : 0;
    if (lost_count_ >= lost_feedbacks) {
        holding_ = false;
    }
}

void GripJudge::observe(const mxk7_status& feedback, std::uint64_t command, bool echo,
                        time_point now) {
    if (holding_) {
        watch_hold(feedback);
    }
    if (!active_ || decided_) {
        return;
    }
    // Feedback on an older command, or before the gripper took this one, says nothing
    // about this grip.
    if (command != command_ || !echo) {
        rest_count_ = 0;
        return;
    }
    if (feedback.fault != 0) {
        decide(0, feedback, now);
        return;
    }
    if (feedback.moving == 0 && std::abs(feedback.position - target_) <= target_reach) {
        decide(MXK7_GRIP_NO_PART, feedback, now);
        return;
    }
    if (feedback.moving != 0) {
        rest_count_ = 0;
        return;
    }
    if (rest_count_ == 0 || std::abs(feedback.position - rest_anchor_) > rest_drift) {
        rest_count_ = 1;
        rest_anchor_ = feedback.position;
        rest_since_ = now;
    } else {
        ++rest_count_;
    }
    if (rest_count_ < rest_feedbacks) {
        return;
    }
    if (pressing(feedback)) {
        const bool any_part = part_min_ < 0;
        const bool right_part = feedback.position >= part_min_ && feedback.position <= part_max_;
        decide(any_part || right_part ? MXK7_GRIP_HOLDING : MXK7_GRIP_WRONG_PART, feedback, now);
    } else if (now - rest_since_ >= no_contact_rest) {
        decide(MXK7_GRIP_STOPPED, feedback, now);
    }
}

}  // namespace k7
