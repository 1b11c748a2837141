// Gripping through a handle: the verdicts, the holding watch, the stop, and the rules of
// the judgement where a scripted gripper shows a fault better than the simulator can.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "grip_judge.h"
#include "real_part_rows.h"
#include "scripted_bus.h"
#include "wire.h"

namespace {

using namespace coretest;

constexpr char grip_range_text[] =
    "target 0..4095, speed 1..5000, torque -1 or 0..100, part window in 0..4095 or -1,-1, "
    "timeout_ms above 0 required";

// A scripted gripper: the jaw steps towards the commanded target every cycle and stops at
// an object in its way, reporting `part_load` while it presses there. The test changes
// the knobs while the handle runs.
struct Jaw {
    std::atomic<int> position{0};
    std::atomic<int> step{100};       // raw per cycle; 0 = never moves
    std::atomic<int> part{-1};        // position of the object, -1 none
    std::atomic<int> part_load{300};  // per mille while pressing on it
    std::atomic<int> fault{0};
    std::atomic<int> echo_delay{0};  // cycles a new command is answered with the old one
    std::atomic<bool> failing{false};
    std::atomic<std::uint64_t> noisy_cycle{~0ull};  // this exchange reads a low load
    // change() runs at the start of exchange change_at (set change first); from then on
    // every exchange asks the handle whether it still holds, until it does not.
    std::function<void()> change;
    std::atomic<std::uint64_t> change_at{~0ull};
    mxk7_device* handle = nullptr;
    std::atomic<std::uint64_t> released_at{0};

    exchange_script script() {
        return [this](std::uint64_t cycle, const k7::command_frame& frame, mxk7_status& feedback) {
            if (cycle >= change_at && released_at == 0) {
                if (cycle == change_at) {
                    change();
                }
                // The exchange runs without the handle's lock, as the cycle thread calls it.
                if (mxk7_holding(handle, nullptr) == 0) {
                    released_at = cycle;
                }
            }
            if (failing) {
                return int{k7::exchange_invalid};
            }
            if (frame != current) {
                previous = current;
                current = frame;
                delay = echo_delay;
            }
            const k7::command_frame& taken = delay > 0 ? previous : current;
            if (delay > 0) {
                --delay;
            }
            feedback = echo_of(taken);
            const int target = feedback.target;
            int at = position;
            bool pressing = false;
            if (taken[2] != 0xA0 && at != target) {
                const int moved =
                    target > at ? std::min(at + step, target) : std::max(at - step, target);
                const int object = part;
                if (object >= 0 && target > object && at <= object && moved >= object) {
                    at = object;
                    pressing = true;
                } else {
                    at = moved;
                }
            }
            pressing = pressing || (part >= 0 && at == part && target > at);
            position = at;
            feedback.position = at;
            feedback.moving = at != target && !pressing && step > 0 ? 1 : 0;
            feedback.load = pressing ? (cycle == noisy_cycle ? 20 : part_load.load()) : 0;
            feedback.fault = fault;
            return int{k7::exchange_ok};
        };
    }

    k7::command_frame current = k7::query_frame();
    k7::command_frame previous = k7::query_frame();
    int delay = 0;
};

struct Grip {
    int rc = 0;
    mxk7_grip_result result{};
    std::string error;
};

Grip grip(mxk7_device* handle, int target, int part_min = -1, int part_max = -1,
          int timeout_ms = 5000, int speed = 1000, int torque = 40) {
    Grip g;
    g.result.size = sizeof g.result;
    char error[MXK7_ERROR_SIZE] = "";
    g.rc =
        mxk7_grip(handle, target, speed, torque, part_min, part_max, timeout_ms, &g.result, error);
    g.error = error;
    return g;
}

int holding(mxk7_device* handle) {
    char error[MXK7_ERROR_SIZE] = "";
    const int rc = mxk7_holding(handle, error);
    EXPECT_GE(rc, 0) << error;
    return rc;
}

class Gripping : public ::testing::Test {
  protected:
    void SetUp() override {
        char error[MXK7_ERROR_SIZE] = "";
        handle = open_scripted(probe, jaw.script(), error);
        ASSERT_TRUE(handle) << error;
        jaw.handle = handle.get();
    }

    // Makes the change a few exchanges from now; returns the exchanges from the one that
    // first showed it until mxk7_holding said 0.
    std::uint64_t exchanges_until_released(std::function<void()> change) {
        jaw.released_at = 0;
        jaw.change = std::move(change);
        const std::uint64_t at = probe->exchanges.load() + 3;
        jaw.change_at = at;
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        while (jaw.released_at == 0 && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(1ms);
        }
        jaw.change_at = ~0ull;
        return jaw.released_at - at;
    }

    // Back to 0, a new start for the next case.
    void open_fully() {
        char error[MXK7_ERROR_SIZE] = "";
        ASSERT_EQ(mxk7_move(handle.get(), 0, 1000, -1, error), 0) << error;
        while (jaw.position != 0) {
            std::this_thread::sleep_for(1ms);
        }
    }

    Jaw jaw;
    std::shared_ptr<BusProbe> probe = std::make_shared<BusProbe>();
    handle_ptr handle;
};

TEST(GripSimulated, EndsWithNoPartAtOnce) {
    const handle_ptr handle = open_simulated();
    ASSERT_TRUE(handle);
    const Grip g = grip(handle.get(), 3000);
    ASSERT_EQ(g.rc, 0) << g.error;
    EXPECT_EQ(g.result.outcome, MXK7_GRIP_NO_PART);
    EXPECT_EQ(g.result.position, 3000);
    EXPECT_EQ(g.result.status.target, 3000);
    EXPECT_LT(g.result.elapsed_ms, 500);
    EXPECT_EQ(holding(handle.get()), 0);
}

TEST_F(Gripping, TheContactThresholdDecidesWhatPresses) {
    jaw.part = 1500;
    jaw.part_load = 60;
    char error[MXK7_ERROR_SIZE] = "";
    ASSERT_EQ(mxk7_set_contact_load(handle.get(), 50, error), 0) << error;
    mxk7_grip_settings settings{};
    settings.size = sizeof settings;
    ASSERT_EQ(mxk7_get_grip_settings(handle.get(), &settings, error), 0) << error;
    EXPECT_EQ(settings.contact_load, 50);
    EXPECT_EQ(settings.release_load, 30) << "the defaults' ratio";
    EXPECT_EQ(grip(handle.get(), 3000).result.outcome, MXK7_GRIP_HOLDING);
    mxk7_device* h = handle.get();
    // Judged on the next feedback: two below the leave threshold, and the part is lost.
    settings.contact_load = 80;
    settings.release_load = 61;
    EXPECT_EQ(
        exchanges_until_released([h, settings] { mxk7_set_grip_settings(h, &settings, nullptr); }),
        2u);
    EXPECT_EQ(holding(handle.get()), 0);

    for (int wrong : {0, -1, 32768}) {
        error[0] = '\0';
        EXPECT_EQ(mxk7_set_contact_load(handle.get(), wrong, error), -1);
        EXPECT_STREQ(error, "contact load 1..32767 per mille required");
    }
    EXPECT_EQ(mxk7_set_contact_load(nullptr, 100, error), -1);
    EXPECT_STREQ(error, "Invalid device handle");
}

// Feedback that still answers the previous command (a jaw at rest, pressing on the part of
// the last grip) must not decide a new grip that opens past it.
TEST_F(Gripping, OnlyFeedbackOnTheGripsOwnCommandIsJudged) {
    jaw.part = 1500;
    ASSERT_EQ(grip(handle.get(), 3000).result.outcome, MXK7_GRIP_HOLDING);
    jaw.echo_delay = 10;
    const Grip g = grip(handle.get(), 1000);
    ASSERT_EQ(g.rc, 0) << g.error;
    EXPECT_EQ(g.result.outcome, MXK7_GRIP_NO_PART);
    EXPECT_EQ(g.result.position, 1000);
}

TEST_F(Gripping, APartLostWhileHeld) {
    struct Case {
        const char* name;
        void (*lose)(Jaw&);
        std::uint64_t exchanges;
    };
    // The part is lost on the first feedback past the slip distance (the jaw steps 100
    // raw a cycle), or on the second in a row whose load is below the leave threshold.
    const Case cases[] = {
        {"the jaw moves on", [](Jaw& j) { j.part = -1; }, 1},
        {"the load goes", [](Jaw& j) { j.part_load = 20; }, 2},
        {"a fault", [](Jaw& j) { j.fault = 7; }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(open_fully());
        jaw.part = 1500;
        jaw.part_load = 300;
        ASSERT_EQ(grip(handle.get(), 3000).result.outcome, MXK7_GRIP_HOLDING);
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(holding(handle.get()), 1) << "a part at rest stays held";
        EXPECT_EQ(exchanges_until_released([&] { c.lose(jaw); }), c.exchanges);
        EXPECT_EQ(holding(handle.get()), 0);
        jaw.fault = 0;
    }
}

TEST_F(Gripping, OneNoisyFeedbackDoesNotDropAHeldPart) {
    jaw.part = 1500;
    ASSERT_EQ(grip(handle.get(), 3000).result.outcome, MXK7_GRIP_HOLDING);
    // The load dips below the threshold for exactly one exchange.
    const std::uint64_t at = probe->exchanges.load() + 5;
    jaw.noisy_cycle = at;
    ASSERT_TRUE(probe->wait_for_exchanges(at + 10));
    EXPECT_EQ(holding(handle.get()), 1);
}

TEST_F(Gripping, AMoveEndsTheHoldingAndAStopKeepsTheSqueeze) {
    char error[MXK7_ERROR_SIZE] = "";
    jaw.part = 1500;
    ASSERT_EQ(grip(handle.get(), 3000).result.outcome, MXK7_GRIP_HOLDING);
    const std::uint64_t before = probe->exchanges.load();
    const k7::command_frame squeeze = probe->last_frame();
    ASSERT_EQ(mxk7_stop(handle.get(), error), 0) << error;
    ASSERT_TRUE(probe->wait_for_exchanges(before + 20));
    EXPECT_EQ(probe->last_frame(), squeeze) << "the grip's command stays in force";
    EXPECT_EQ(holding(handle.get()), 1);
    ASSERT_EQ(mxk7_move(handle.get(), 3000, 1000, 40, error), 0) << error;
    EXPECT_EQ(holding(handle.get()), 0);
}

TEST_F(Gripping, AStopOnAJawAtRestOnAWrongPartKeepsItPressingJustAhead) {
    jaw.part = 1500;
    ASSERT_EQ(grip(handle.get(), 3000, 2000, 2200).result.outcome, MXK7_GRIP_WRONG_PART);
    char error[MXK7_ERROR_SIZE] = "";
    ASSERT_EQ(mxk7_stop(handle.get(), error), 0) << error;
    // Three 1 ms cycles at speed 1000 (13 raw) ahead of the part, not the grip's 3000: with
    // the part gone the jaw would halt there.
    const k7::command_frame stop = probe->last_frame();
    EXPECT_GT(wire::get_u16(stop.data(), 3), 1500);
    EXPECT_LE(wire::get_u16(stop.data(), 3), 1500 + 13);
    EXPECT_EQ(stop[7], 40);
    ASSERT_TRUE(probe->wait_for_exchanges(probe->exchanges.load() + 10));
    mxk7_status now{};
    ASSERT_EQ(mxk7_read(handle.get(), &now, error), 0) << error;
    EXPECT_EQ(now.position, 1500);
    EXPECT_EQ(now.load, 300) << "still pressing";
}

TEST_F(Gripping, StopFromAnotherThreadEndsASlowGripStopped) {
    jaw.step = 1;
    auto waiting = std::async(std::launch::async, [&] { return grip(handle.get(), 4000); });
    ASSERT_TRUE(probe->wait_for_exchanges(probe->exchanges.load() + 30));
    char error[MXK7_ERROR_SIZE] = "";
    ASSERT_EQ(mxk7_stop(handle.get(), error), 0) << error;
    const Grip g = waiting.get();
    ASSERT_EQ(g.rc, 0) << g.error;
    EXPECT_EQ(g.result.outcome, MXK7_GRIP_STOPPED);

    // The stop is a move just ahead of where the jaw stood (three 1 ms cycles at speed
    // 1000: 13 raw), never behind it, with the grip's speed and torque.
    const k7::command_frame stop = probe->last_frame();
    EXPECT_EQ(stop[2], 0xAA);
    EXPECT_GE(wire::get_u16(stop.data(), 3), g.result.position);
    EXPECT_LE(wire::get_u16(stop.data(), 3), g.result.position + 13);
    EXPECT_EQ(wire::get_u16(stop.data(), 5), 1000);
    EXPECT_EQ(stop[7], 40);
}

TEST_F(Gripping, FailuresOfTheGrip) {
    {
        SCOPED_TRACE("fault");
        jaw.fault = 7;
        const Grip g = grip(handle.get(), 3000);
        EXPECT_EQ(g.rc, -1);
        EXPECT_EQ(g.error, "Gripper fault 7 during the grip");
        EXPECT_EQ(g.result.outcome, 0);
        EXPECT_EQ(g.result.status.fault, 7);
        jaw.fault = 0;
    }
    {
        SCOPED_TRACE("time-out");
        jaw.step = 1;
        const auto started = std::chrono::steady_clock::now();
        const Grip g = grip(handle.get(), 4000, -1, -1, 100);
        EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
        EXPECT_EQ(g.rc, -1);
        EXPECT_EQ(g.error, "Grip timed out; the jaw was stopped");
        EXPECT_EQ(g.result.outcome, 0);
        const k7::command_frame stop = probe->last_frame();
        EXPECT_GE(wire::get_u16(stop.data(), 3), jaw.position.load() - 1) << "not driven back";
        EXPECT_LE(wire::get_u16(stop.data(), 3), jaw.position.load() + 13) << "stopped";
    }
    {
        SCOPED_TRACE("the link fails");
        auto waiting = std::async(std::launch::async, [&] { return grip(handle.get(), 4000); });
        ASSERT_TRUE(probe->wait_for_exchanges(probe->exchanges.load() + 20));
        jaw.failing = true;
        const Grip g = waiting.get();
        EXPECT_EQ(g.rc, -1);
        EXPECT_EQ(g.error,
                  "Missing valid PDO feedback for 3 consecutive cycles; close and reconnect");
        char error[MXK7_ERROR_SIZE] = "";
        EXPECT_EQ(mxk7_holding(handle.get(), error), -1);
        EXPECT_STREQ(error, g.error.c_str());
        EXPECT_EQ(mxk7_stop(handle.get(), error), -1);
        EXPECT_STREQ(error, g.error.c_str());
    }
}

// The table of parts like real ones, on the simulator's jaw model behind a scripted bus
// of EtherCAT's 10 ms cycle. The wire runs the same rows and watches held parts for 2 s.
class RealParts : public testing::TestWithParam<realparts::row> {
  protected:
    handle_ptr open(ScriptedJaw& jaw) {
        char error[MXK7_ERROR_SIZE] = "";
        BusOptions options;
        options.period_us = 10000;
        handle_ptr handle = open_scripted(probe, jaw.script(), error, options);
        EXPECT_TRUE(handle) << error;
        return handle;
    }
    std::shared_ptr<BusProbe> probe = std::make_shared<BusProbe>();
};

TEST_P(RealParts, OnTheScriptedBus) {
    const realparts::row& r = GetParam();
    ScriptedJaw jaw(r.sim_args);
    const handle_ptr handle = open(jaw);
    ASSERT_TRUE(handle);
    realparts::grip_row(
        r, handle.get(), [&] { jaw.take_part_out(); }, 1s);
}

INSTANTIATE_TEST_SUITE_P(Grip, RealParts, testing::ValuesIn(realparts::rows()),
                         [](const testing::TestParamInfo<realparts::row>& row) {
                             return std::string(row.param.name);
                         });

TEST_F(RealParts, AGripWaitingForAnotherEndsByItsOwnTimeOut) {
    ScriptedJaw jaw({});
    const handle_ptr handle = open(jaw);
    ASSERT_TRUE(handle);
    realparts::waiting_grip_times_out(handle.get());
}

TEST_F(RealParts, TheStopAtATimeOutHaltsWithoutDrivingBack) {
    ScriptedJaw jaw({});
    const handle_ptr handle = open(jaw);
    ASSERT_TRUE(handle);
    realparts::timeout_stop_halts_ahead(handle.get(), 10000);
}

// What the simulator's jaw cannot show: an opening grip on the inside of a part presses
// with a negative load, and is held by the same rules.
TEST(GripJudgement, AnOpeningGripHoldsOnANegativeLoad) {
    k7::GripJudge judge;
    const auto start = k7::monotonic::now();
    judge.begin(7, 0, -1, -1);
    mxk7_status s{};
    s.command = 0xAA;
    s.target = 0;
    int ms = 0;
    const auto feed = [&](int position, int load, int moving) {
        s.position = position;
        s.load = load;
        s.moving = moving;
        judge.observe(s, 7, true, start + std::chrono::milliseconds(ms += 10));
    };
    feed(2000, 300, 0);  // still resting on the last grip's part, pressing the other way
    for (int p = 1900; p > 1200; p -= 100) {
        feed(p, 30, 1);
    }
    for (int i = 0; i < 3; ++i) {
        feed(1200, 300, 0);  // the wrong sign for an opening grip: no contact
    }
    EXPECT_FALSE(judge.decided());
    for (int i = 0; i < 4; ++i) {
        feed(1200, -300, 0);
    }
    ASSERT_TRUE(judge.decided());
    EXPECT_EQ(judge.result().outcome, MXK7_GRIP_HOLDING);
    EXPECT_EQ(judge.result().status.position, 1200);
    judge.end();
    feed(1210, -300, 0);  // squeezed a little further, the wrong way for a slip
    feed(1190, -300, 0);  // 10 raw on towards the target
    EXPECT_TRUE(judge.holding());
    feed(1179, -300, 0);  // 21 raw on
    EXPECT_FALSE(judge.holding());

    // Another opening grip while the jaw still rests on that part, pressing outwards: its
    // drive starts late, so the load is not yet this grip's contact.
    judge.begin(8, 0, -1, -1);
    for (int i = 0; i < 5; ++i) {
        s.position = 1179;
        s.load = -300;
        s.moving = 0;
        judge.observe(s, 8, true, start + std::chrono::milliseconds(ms += 10));
    }
    EXPECT_FALSE(judge.decided());
}

TEST(GripSettings, DefaultsAndWhatTheRecordMustHold) {
    const handle_ptr handle = open_simulated();
    ASSERT_TRUE(handle);
    char error[MXK7_ERROR_SIZE] = "";
    mxk7_grip_settings settings{};
    settings.size = sizeof settings;
    ASSERT_EQ(mxk7_get_grip_settings(handle.get(), &settings, error), 0) << error;
    EXPECT_EQ(settings.contact_load, 100);
    EXPECT_EQ(settings.release_load, 60);
    EXPECT_EQ(settings.slip_distance, 20);
    EXPECT_EQ(settings.no_contact_ms, 500);

    struct Case {
        int contact_load, release_load, slip_distance, no_contact_ms;
    };
    const Case wrong[] = {
        {0, 0, 20, 500},   {32768, 60, 20, 500}, {100, 100, 20, 500}, {100, -1, 20, 500},
        {100, 60, 0, 500}, {100, 60, 4096, 500}, {100, 60, 20, 0},    {100, 60, 20, 60001},
    };
    for (const Case& c : wrong) {
        mxk7_grip_settings bad{sizeof bad, c.contact_load, c.release_load, c.slip_distance,
                               c.no_contact_ms};
        for (mxk7_device* h : {handle.get(), static_cast<mxk7_device*>(nullptr)}) {
            EXPECT_EQ(mxk7_set_grip_settings(h, &bad, error), -1);
            EXPECT_STREQ(error,
                         "contact_load 1..32767, release_load 0..contact_load-1, "
                         "slip_distance 1..4095, no_contact_ms 1..60000 required");
        }
    }
    const mxk7_grip_settings edges{sizeof edges, 32767, 32766, 4095, 60000};
    ASSERT_EQ(mxk7_set_grip_settings(handle.get(), &edges, error), 0) << error;
    const mxk7_grip_settings lowest{sizeof lowest, 1, 0, 1, 1};
    ASSERT_EQ(mxk7_set_grip_settings(handle.get(), &lowest, error), 0) << error;
    mxk7_grip_settings back{};
    back.size = sizeof back;
    ASSERT_EQ(mxk7_get_grip_settings(handle.get(), &back, error), 0) << error;
    EXPECT_EQ(std::memcmp(&back, &lowest, sizeof back), 0);

    mxk7_grip_settings small = lowest;
    small.size = sizeof small - 1;
    EXPECT_EQ(mxk7_get_grip_settings(handle.get(), &small, error), -1);
    EXPECT_STREQ(error, "Invalid grip settings record");
    EXPECT_EQ(mxk7_set_grip_settings(handle.get(), &small, error), -1);
    EXPECT_STREQ(error, "Invalid grip settings record");
    EXPECT_EQ(mxk7_get_grip_settings(handle.get(), nullptr, error), -1);
    EXPECT_STREQ(error, "Invalid grip settings record");
    EXPECT_EQ(mxk7_set_grip_settings(handle.get(), nullptr, error), -1);
    EXPECT_STREQ(error, "Invalid grip settings record");
    EXPECT_EQ(mxk7_get_grip_settings(nullptr, &back, error), -1);
    EXPECT_STREQ(error, "Invalid device handle");
    EXPECT_EQ(mxk7_set_grip_settings(nullptr, &lowest, error), -1);
    EXPECT_STREQ(error, "Invalid device handle");
}

TEST(GripArguments, AreCheckedBeforeTheHandle) {
    struct Case {
        int target, speed, torque, part_min, part_max, timeout_ms;
    };
    const Case wrong[] = {
        {4096, 500, -1, -1, -1, 100}, {-1, 500, -1, -1, -1, 100}, {0, 0, -1, -1, -1, 100},
        {0, 5001, -1, -1, -1, 100},   {0, 500, 101, -1, -1, 100}, {0, 500, -2, -1, -1, 100},
        {0, 500, -1, 10, 9, 100},     {0, 500, -1, -1, 9, 100},   {0, 500, -1, 0, 4096, 100},
        {0, 500, -1, -1, -1, 0},      {0, 500, -1, -1, -1, -5},
    };
    const handle_ptr handle = open_simulated();
    for (mxk7_device* h : {handle.get(), static_cast<mxk7_device*>(nullptr)}) {
        for (const Case& c : wrong) {
            mxk7_grip_result result{};
            result.size = sizeof result;
            char error[MXK7_ERROR_SIZE] = "";
            EXPECT_EQ(mxk7_grip(h, c.target, c.speed, c.torque, c.part_min, c.part_max,
                                c.timeout_ms, &result, error),
                      -1);
            EXPECT_STREQ(error, grip_range_text) << c.target << " " << c.speed << " " << c.torque
                                                 << " " << c.part_min << " " << c.part_max;
        }
    }
    char error[MXK7_ERROR_SIZE] = "";
    mxk7_grip_result small{};
    small.size = sizeof small - 1;
    EXPECT_EQ(mxk7_grip(handle.get(), 10, 500, -1, -1, -1, 100, &small, error), -1);
    EXPECT_STREQ(error, "Invalid grip result record");
    EXPECT_EQ(mxk7_grip(handle.get(), 10, 500, -1, -1, -1, 100, nullptr, error), -1);
    EXPECT_STREQ(error, "Invalid grip result record");
    mxk7_grip_result result{};
    result.size = sizeof result;
    EXPECT_EQ(mxk7_grip(nullptr, 10, 500, -1, -1, -1, 100, &result, error), -1);
    EXPECT_STREQ(error, "Invalid device handle");
    EXPECT_EQ(mxk7_holding(nullptr, error), -1);
    EXPECT_EQ(mxk7_stop(nullptr, error), -1);
    EXPECT_STREQ(error, "Invalid device handle");
}

}  // namespace
