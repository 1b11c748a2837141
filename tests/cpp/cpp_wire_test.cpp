// The C++ interface on a physical link to the simulator: a close or reconnect during a
// grip or move_to ends it at once, the exceptions of a fault and of a pulled cable, the
// destructor's close, and the example as a user runs it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "mxk7.hpp"
#include "sim_link.h"

// Runs real motions through k7::Gripper and checks how they end: by a call from another thread, a
// fault, a lost link or an object in the way. Each test first uses the macro below; GTEST_SKIP
// returns from the enclosing function, so the check has to be a macro and stand before the SimLink
// is built. Where a test opens a gripper, the link is declared before it, so the gripper is
// destroyed while its interface still exists. The last test runs a separate program and judges its
// output.
#define SKIP_WITHOUT_SIM_LINK()                                     \
    do {                                                            \
        const std::string why = simtest::integration_skip_reason(); \
        if (!why.empty()) {                                         \
            GTEST_SKIP() << "needs a network namespace: " << why;   \
        }                                                           \
    } while (false)

namespace {

using namespace std::chrono_literals;
namespace k7 = mxk7::cpp;
using steady = std::chrono::steady_clock;

constexpr int slow = 50;  // 0.05 of the stroke per second: about 80 s for the whole stroke

k7::Options on(const simtest::SimLink& link) {
    return {.adapter = link.master_interface()};
}

// The time is taken in the motion's own thread, from the call to its return, so the main thread's
// work after the close does not count.
struct ended {
    k7::grip_outcome outcome;
    steady::duration took;
};

// The first string picks the motion to start, the second the call that interrupts it.
class CloseDuringAMotion : public testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(CloseDuringAMotion, EndsItStoppedAtOnce) {
    SKIP_WITHOUT_SIM_LINK();
    const std::string call = GetParam().first;
    const std::string how = GetParam().second;
    simtest::SimLink link;
    k7::Gripper gripper(on(link));
    EXPECT_EQ(gripper.cycle(), 10ms);
    // The future from std::async waits for its thread when destroyed. Declared after the gripper
    // and the link, it keeps the captured references valid even if an ASSERT returns early.
    std::future<ended> motion = std::async(std::launch::async, [&] {
        const auto started = steady::now();
        if (call == "grip") {
            return ended{gripper.grip({.speed = slow}).outcome, steady::now() - started};
        }
        // A stopped move_to returns normally with neither flag set. It has no grip_outcome, so one
        // is filled in to share the check below.
        const k7::Motion m = gripper.move_to(4095, slow);
        EXPECT_FALSE(m.arrived || m.held);
        return ended{k7::grip_outcome::stopped, steady::now() - started};
    });
    // Lets the motion get under way; the 1 s limit on its duration includes these 300 ms.
    std::this_thread::sleep_for(300ms);
    const auto closing = steady::now();
    if (how == "close") {
        gripper.close();
    } else {
        gripper.reconnect();
    }
    const auto closed = steady::now() - closing;
    ASSERT_EQ(motion.wait_for(5s), std::future_status::ready);
    const ended end = motion.get();
    EXPECT_EQ(end.outcome, k7::grip_outcome::stopped);
    EXPECT_LT(end.took, 1s);  // ended by the close, not by the 15 s time-out
    if (how == "close") {
        EXPECT_LT(closed, 1s);
        EXPECT_THROW(gripper.read(), k7::InvalidArgument);
    } else {
        // The jaw stands where it was stopped.
        std::this_thread::sleep_for(100ms);
        const k7::Status status = gripper.read();
        EXPECT_FALSE(status.moving);
        // At about 80 s for the stroke, 300 ms adds only some 15 of the 4095 positions.
        EXPECT_LT(status.position, 4000);
    }
}

INSTANTIATE_TEST_SUITE_P(Cpp, CloseDuringAMotion,
                         testing::Values(std::pair{"grip", "close"}, std::pair{"grip", "reconnect"},
                                         std::pair{"move_to", "close"},
                                         std::pair{"move_to", "reconnect"}),
                         [](const auto& row) {
                             return std::string(row.param.first) + "_" + row.param.second;
                         });

TEST(CppWire, TheDestructorClosesAndReleasesThePhysicalMaster) {
    SKIP_WITHOUT_SIM_LINK();
    simtest::SimLink link;
    {
        k7::Gripper first(on(link));
        try {
            // Must be refused while first holds the master. The end of the outer block destroys
            // first, and the later open succeeds only if that released it.
            k7::Gripper second(on(link));
            FAIL() << "a second physical gripper opened";
        } catch (const k7::OpenError& e) {
            EXPECT_EQ(e.kind(), k7::error_kind::open_slave);
            EXPECT_STREQ(e.what(), "Physical EtherCAT master already open in this process");
        }
    }
    k7::Gripper again(on(link));
    EXPECT_TRUE(again.is_open());
}

TEST(CppWire, AFaultDuringAGripIsAGripperFaultWithItsCode) {
    SKIP_WITHOUT_SIM_LINK();
    simtest::SimLink link({"--fault-during-motion", "23"});
    k7::Gripper gripper(on(link));
    try {
        gripper.grip({.speed = 1000});
        FAIL() << "the fault went unreported";
    } catch (const k7::GripperFault& e) {
        EXPECT_STREQ(e.what(), "Gripper fault 23 during the grip");
        EXPECT_EQ(e.code(), 23);
        // Fatal on failure, because the next line dereferences the status.
        ASSERT_TRUE(e.status());
        EXPECT_EQ(e.status()->fault, 23);
    }
}

TEST(CppWire, APulledCableIsConnectionLostWithTheLastStatus) {
    SKIP_WITHOUT_SIM_LINK();
    simtest::SimLink link;
    k7::Gripper gripper(on(link));
    std::thread pull([&] {
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(simtest::run_command({"ip", "link", "set", link.master_interface(), "down"}), 0);
    });
    try {
        gripper.grip({.speed = slow});
        // Not FAIL, which would return with the thread unjoined, and destroying a joinable thread
        // terminates the program.
        ADD_FAILURE() << "the grip outlived the cable";
    } catch (const k7::ConnectionLost& e) {
        EXPECT_TRUE(std::string(e.what()).ends_with("; close and reconnect")) << e.what();
        EXPECT_TRUE(e.status());
    }
    pull.join();
    EXPECT_THROW(gripper.read(), k7::ConnectionLost);
}

TEST(CppWire, TheExampleHoldsTheRightPart) {
    SKIP_WITHOUT_SIM_LINK();
    simtest::SimLink link({"--obstacle", "1500"});
    std::string output;
    ASSERT_EQ(
        simtest::run_command({MXK7_GRIP_CPP_EXAMPLE, link.master_interface()}, &output, 20000), 0)
        << output;
    // After the discovery's progress lines.
    EXPECT_NE(output.find("\nholding at 1500, load "), std::string::npos) << output;
    EXPECT_NE(output.find("\nholding the part\n"), std::string::npos) << output;
}

}  // namespace
