// The grip judgement: fed every valid feedback by the cycle thread, under the handle's
// state lock, it decides a grip's verdict and watches a held part. Bounded work per
// feedback, no allocation, no lock of its own.
//
// Real parts are soft, their force builds up, the load reads with noise and a drive starts
// late: a verdict is therefore made only on settled values (the jaw at rest, position and
// load steady for a while), contact has two thresholds, and only a load that presses in
// the grip's own direction, after the jaw has moved that way, counts as contact.
#pragma once

#include <chrono>
#include <cstdint>

#include "mxk7.h"
#include "platform/monotonic.h"

namespace k7 {

class GripJudge {
  public:
    using time_point = monotonic::time_point;

    // The settings a caller may change (mxk7_grip_settings), in the library's units.
    struct settings {
        int contact_load = 100;   // per mille: enters contact
        int release_load = 60;    // per mille: leaves contact, below contact_load
        int slip_distance = 20;   // raw steps onwards from the settled position that end a hold
        int no_contact_ms = 500;  // at rest without contact this long = stopped
    };
    static constexpr int max_contact_load = 32767;
    static constexpr int max_slip_distance = 4095;
    static constexpr int max_no_contact_ms = 60000;
    static bool valid(const settings& s);
    // What mxk7_set_contact_load leaves: the leave threshold keeps the defaults' ratio.
    static settings with_contact_load(settings s, int contact_load);

    static constexpr int rest_drift = 2;    // raw steps a jaw at rest may wander (encoder dither)
    static constexpr int target_reach = 2;  // raw steps from the target that reach it
    // Settled: at rest, position within rest_drift and load within half the contact load,
    // for at least this many feedbacks and this long (four feedbacks on a 10 ms cycle).
    static constexpr int settle_feedbacks = 3;
    static constexpr std::chrono::milliseconds settle_time{25};
    // A load this far above the highest since the no-contact wait began restarts the wait:
    // a force still building is not "stopped". Above the noise of one reading.
    static constexpr int load_rise = 10;
    static constexpr int lost_feedbacks = 2;  // consecutive, below release_load, end a hold

    struct verdict {
        int outcome = 0;  // MXK7_GRIP_..., 0 for a fault (status.fault holds its code)
        mxk7_status status{};
        time_point at{};
    };

    void set_settings(const settings& s) { settings_ = s; }
    const settings& current() const { return settings_; }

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
    // Where the jaw has rested, and since when; restarted whenever it moves or the load
    // swings.
    struct rest_window {
        int count = 0;
        int position_low = 0;
        int position_high = 0;
        int load_low = 0;
        int load_high = 0;
        time_point since{};

        void restart(int position, int load, time_point now);
        // False when the feedback does not fit (the window is then restarted on it).
        bool add(int position, int load, int load_band, time_point now);
        bool settled(time_point now) const {
            return count >= settle_feedbacks && now - since >= settle_time;
        }
    };

    void decide(int outcome, const mxk7_status& feedback, time_point now);
    void judge_at_rest(const mxk7_status& feedback, int pressing, bool contact_changed,
                       time_point now);
    void watch_hold(const mxk7_status& feedback);

    settings settings_;

    bool active_ = false;
    bool decided_ = false;
    std::uint64_t command_ = 0;
    int target_ = 0;
    int part_min_ = -1;
    int part_max_ = -1;
    verdict verdict_;

    // The grip in progress, from its first echo on.
    bool started_ = false;
    int direction_ = 1;  // +1 closing, -1 opening
    int echo_position_ = 0;
    bool moved_ = false;  // moved in the grip's direction since the echo
    bool contact_ = false;
    bool resting_ = false;
    rest_window rest_;
    int quiet_peak_ = 0;  // highest pressing load since the no-contact wait began
    time_point quiet_since_{};

    bool holding_ = false;
    int hold_position_ = 0;
    int hold_direction_ = 1;
    int low_count_ = 0;
};

}  // namespace k7
