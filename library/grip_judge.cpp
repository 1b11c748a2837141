#include "grip_judge.h"

#include <algorithm>
#include <cstdlib>

namespace k7 {

bool GripJudge::valid(const settings& s) {
    return s.contact_load >= 1 && s.contact_load <= max_contact_load && s.release_load >= 0 &&
           s.release_load < s.contact_load && s.slip_distance >= 1 &&
           s.slip_distance <= max_slip_distance && s.no_contact_ms >= 1 &&
           s.no_contact_ms <= max_no_contact_ms;
}

GripJudge::settings GripJudge::with_contact_load(settings s, int contact_load) {
    const settings defaults;
    s.contact_load = contact_load;
    s.release_load = contact_load * defaults.release_load / defaults.contact_load;
    return s;
}

void GripJudge::rest_window::restart(int position, int load, time_point now) {
    count = 1;
    position_low = position_high = position;
    load_low = load_high = load;
    since = now;
}

bool GripJudge::rest_window::add(int position, int load, int load_band, time_point now) {
    const int low = std::min(position_low, position);
    const int high = std::max(position_high, position);
    const int least = std::min(load_low, load);
    const int most = std::max(load_high, load);
    if (high - low > rest_drift || most - least > load_band) {
        restart(position, load, now);
        return false;
    }
    position_low = low;
    position_high = high;
    load_low = least;
    load_high = most;
    ++count;
    return true;
}

void GripJudge::begin(std::uint64_t command, int target, int part_min, int part_max) {
    active_ = true;
    decided_ = false;
    command_ = command;
    target_ = target;
    part_min_ = part_min;
    part_max_ = part_max;
    verdict_ = verdict{};
    started_ = false;
    moved_ = false;
    contact_ = false;
    resting_ = false;
}

void GripJudge::command_replaced(const mxk7_status& newest, time_point now) {
    holding_ = false;
    if (active_ && !decided_) {
        decide(MXK7_GRIP_STOPPED, newest, now);
    }
}

void GripJudge::decide(int outcome, const mxk7_status& feedback, time_point now) {
    decided_ = true;
    verdict_ = verdict{outcome, feedback, now};
    if (outcome == MXK7_GRIP_HOLDING) {
        holding_ = true;
        hold_position_ = feedback.position;
        hold_direction_ = direction_;
        low_count_ = 0;
    }
}

void GripJudge::watch_hold(const mxk7_status& feedback) {
    // A fault ends a hold at once: the drive may have let go.
    if (feedback.fault != 0) {
        holding_ = false;
        return;
    }
    // Onwards towards the target: the part slides out or is gone. A part squeezed harder,
    // or a jaw settling a little further, stays within the slip distance.
    const int onwards = (feedback.position - hold_position_) * hold_direction_;
    if (onwards > settings_.slip_distance) {
        holding_ = false;
        return;
    }
    // Consecutive readings below the leave threshold, so that noise does not drop a part.
    const int pressing = feedback.load * hold_direction_;
    low_count_ = pressing < settings_.release_load ? low_count_ + 1 : 0;
    if (low_count_ >= lost_feedbacks) {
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
        resting_ = false;
        return;
    }
    if (feedback.fault != 0) {
        decide(0, feedback, now);
        return;
    }
    if (!started_) {
        // The direction is the grip's from where the gripper took the command: closing
        // presses with a positive load, opening with a negative one.
        started_ = true;
        echo_position_ = feedback.position;
        direction_ = target_ >= feedback.position ? 1 : -1;
    }
    // A jaw that rests on the last grip's part until its drive starts has not met
    // anything of this grip yet.
    if ((feedback.position - echo_position_) * direction_ > rest_drift) {
        moved_ = true;
    }
    const int pressing = feedback.load * direction_;
    const bool was_contact = contact_;
    contact_ = contact_ ? pressing >= settings_.release_load
                        : moved_ && pressing >= settings_.contact_load;
    if (feedback.moving != 0) {
        resting_ = false;
        return;
    }
    judge_at_rest(feedback, pressing, contact_ != was_contact, now);
}

void GripJudge::judge_at_rest(const mxk7_status& feedback, int pressing, bool contact_changed,
                              time_point now) {
    bool quiet_restart = false;
    if (!resting_ || contact_changed) {
        resting_ = true;
        rest_.restart(feedback.position, pressing, now);
        quiet_restart = true;
    } else {
        const int position_high = std::max(rest_.position_high, feedback.position);
        const int position_low = std::min(rest_.position_low, feedback.position);
        const bool moved_on = position_high - position_low > rest_drift;
        const int load_band = std::max(1, settings_.contact_load / 2);
        rest_.add(feedback.position, pressing, load_band, now);
        quiet_restart = moved_on;
    }
    if (quiet_restart || pressing > quiet_peak_ + load_rise) {
        quiet_peak_ = pressing;
        quiet_since_ = now;
    }

    const bool at_target = std::abs(feedback.position - target_) <= target_reach;
    if (contact_) {
        if (rest_.settled(now)) {
            const bool any_part = part_min_ < 0;
            const bool right_part =
                feedback.position >= part_min_ && feedback.position <= part_max_;
            decide(any_part || right_part ? MXK7_GRIP_HOLDING : MXK7_GRIP_WRONG_PART, feedback,
                   now);
        }
        return;
    }
    if (at_target && pressing < settings_.release_load && rest_.settled(now)) {
        decide(MXK7_GRIP_NO_PART, feedback, now);
        return;
    }
    if (now - quiet_since_ >= std::chrono::milliseconds(settings_.no_contact_ms)) {
        decide(at_target ? MXK7_GRIP_NO_PART : MXK7_GRIP_STOPPED, feedback, now);
    }
}

}  // namespace k7
