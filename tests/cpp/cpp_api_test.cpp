// The C++ interface on the simulated gripper: ownership, the exceptions by kind with the
// library's text and the last status, the calls on a closed object, and the results.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "mxk7.hpp"
// The demo's own wrapper beside it: the two live in namespaces of their own.
#include "gripper.h"

namespace {

using namespace std::chrono_literals;
namespace k7 = mxk7::cpp;

// Moving is the one way to hand a gripper on, since two copies would both own the same connection.
// The moves below must not throw, so that containers can relocate grippers by moving them.
static_assert(!std::is_copy_constructible_v<k7::Gripper> &&
              !std::is_copy_assignable_v<k7::Gripper>);
static_assert(std::is_nothrow_move_constructible_v<k7::Gripper> &&
              std::is_nothrow_move_assignable_v<k7::Gripper>);
// Both wrappers are called Gripper and both headers are included here, so this also proves that
// they can be used in one program.
static_assert(!std::is_same_v<k7::Gripper, mxk7::Gripper>);
// The standard bases let a caller who knows none of the library's classes still tell a refused
// argument from a failure at run time.
static_assert(std::is_base_of_v<std::invalid_argument, k7::InvalidArgument>);
static_assert(std::is_base_of_v<std::runtime_error, k7::Error>);
static_assert(std::is_base_of_v<k7::Error, k7::OpenError> &&
              std::is_base_of_v<k7::Error, k7::ConnectionLost> &&
              std::is_base_of_v<k7::Error, k7::StaleFeedback> &&
              std::is_base_of_v<k7::Error, k7::Timeout> &&
              std::is_base_of_v<k7::Error, k7::GripperFault> &&
              std::is_base_of_v<k7::Error, k7::NotSupported>);

// The class a failure text of the library is thrown as, one row per kind.
TEST(CppErrors, EachKindHasItsClass) {
    // The five open_ kinds share OpenError and differ by kind() alone. The last row compares
    // typeid, because a dynamic_cast to Error would also accept each class derived from it.
    const struct {
        const char* text;
        k7::error_kind kind;
        std::function<bool(const std::exception&)> is_its_class;
    } rows[] = {
        {"Invalid device handle", k7::error_kind::invalid_argument,
         [](const std::exception& e) { return dynamic_cast<const k7::InvalidArgument*>(&e); }},
        {"libpcap unavailable: why", k7::error_kind::open_capture,
         [](const std::exception& e) { return dynamic_cast<const k7::OpenError*>(&e); }},
        {"Unable to open Npcap interface", k7::error_kind::open_adapter,
         [](const std::exception& e) { return dynamic_cast<const k7::OpenError*>(&e); }},
        {"Selected EtherCAT position not found", k7::error_kind::open_slave,
         [](const std::exception& e) { return dynamic_cast<const k7::OpenError*>(&e); }},
        {"Selected slave is not Zentrak1", k7::error_kind::open_identity,
         [](const std::exception& e) { return dynamic_cast<const k7::OpenError*>(&e); }},
        {"Cannot reach OP", k7::error_kind::open_activation,
         [](const std::exception& e) { return dynamic_cast<const k7::OpenError*>(&e); }},
        {"Slave offline or no longer in OP; close and reconnect", k7::error_kind::connection_lost,
         [](const std::exception& e) { return dynamic_cast<const k7::ConnectionLost*>(&e); }},
        {"Stale feedback", k7::error_kind::stale_feedback,
         [](const std::exception& e) { return dynamic_cast<const k7::StaleFeedback*>(&e); }},
        {"Grip timed out; the jaw was stopped", k7::error_kind::timeout,
         [](const std::exception& e) { return dynamic_cast<const k7::Timeout*>(&e); }},
        {"Gripper fault 23 during the grip", k7::error_kind::gripper_fault,
         [](const std::exception& e) { return dynamic_cast<const k7::GripperFault*>(&e); }},
        {"Some text of another program", k7::error_kind::unknown,
         [](const std::exception& e) { return typeid(e) == typeid(k7::Error); }},
    };
    // One status goes along with every row, and each exception must hand back an equal one. Its
    // fault matches the 23 in the text of the gripper fault row.
    k7::Status last;
    last.fault = 23;
    for (const auto& row : rows) {
        try {
            k7::detail::raise(row.text, last);
            // Reached only if raise() returns. It records the failure without leaving the test, so
            // the remaining rows still run.
            ADD_FAILURE() << row.text << " was not thrown";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), row.text);
            EXPECT_TRUE(row.is_its_class(e)) << row.text << ": " << typeid(e).name();
            // Failure carries kind() and status() beside the standard bases, so it is reached by a
            // cast across from std::exception. The pointer is checked before use, as a null here
            // would crash the test instead of failing it.
            const auto* failure = dynamic_cast<const k7::Failure*>(&e);
            ASSERT_NE(failure, nullptr) << row.text;
            EXPECT_EQ(failure->kind(), row.kind) << row.text;
            EXPECT_EQ(failure->status(), last) << row.text;
            if (const auto* fault = dynamic_cast<const k7::GripperFault*>(&e)) {
                EXPECT_EQ(fault->code(), 23);
            }
        }
    }
}

TEST(CppErrors, RefusedArgumentsCarryTheLibrarysTextAndTheLastStatus) {
    k7::Gripper gripper;
    gripper.move(1000);
    // Read after the accepted move, so this is the last status the library had before the refusal,
    // and the one the exception must carry.
    const k7::Status seen = gripper.read();
    try {
        gripper.move(1000, 6000);
        FAIL() << "speed 6000 accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "position 0..4095, speed 0..5000, torque -1 or 0..100 required");
        // A cast to a reference throws std::bad_cast if the exception is no Failure, which fails
        // the test too.
        EXPECT_EQ(dynamic_cast<const k7::Failure&>(e).status(), seen);
    }
    // A move takes speed 0, as the text above says, but a grip does not.
    EXPECT_THROW(gripper.grip({.speed = 0}), k7::InvalidArgument);
    // Zero leaves a grip no time at all. The 30 days below are 2,592,000,000 ms, more than the
    // 2,147,483,647 a 32-bit int can hold.
    EXPECT_THROW(gripper.grip({.timeout = 0ms}), k7::InvalidArgument);
    // More milliseconds than the C interface can take are refused, not wrapped.
    EXPECT_THROW(gripper.grip({.timeout = std::chrono::hours(24 * 30)}), k7::InvalidArgument);
    EXPECT_EQ(gripper.read(), seen);  // a refused grip reports no feedback of its own

    try {
        // One above max_station, which is 65534; the largest accepted value is opened further down
        // to pin the limit from both sides.
        k7::Gripper wrong({.station = 65535});
        FAIL() << "station 65535 accepted";
    } catch (const k7::InvalidArgument& e) {
        EXPECT_STREQ(e.what(), "Invalid master, physical position or dry_run");
        // The open failed before there was any feedback, so the status is empty, unlike that of a
        // refused call on an open gripper.
        EXPECT_FALSE(e.status());
    }
    k7::Gripper last_station({.station = k7::limits().max_station});
    EXPECT_TRUE(last_station.is_open());
}

TEST(CppErrors, APhysicalOpenThatFailsIsAnOpenError) {
    try {
        // Naming an adapter asks for a physical open; the grippers made without one are simulated.
        k7::Gripper absent({.adapter = "mxk7-absent0"});
        FAIL() << "opened an adapter that does not exist";
    } catch (const k7::OpenError& e) {
        // Without libpcap the capture step fails, else the adapter's.
        EXPECT_TRUE(e.kind() == k7::error_kind::open_adapter ||
                    e.kind() == k7::error_kind::open_capture)
            << e.what();
    }
}

TEST(CppGripper, EveryCallOnAClosedGripperThrowsOneText) {
    k7::Gripper gripper;
    gripper.move(100);
    gripper.close();
    gripper.close();  // idempotent
    // A moved-from gripper has to behave like a closed one, so both go through the same list of
    // calls below.
    k7::Gripper moved_from;
    k7::Gripper moved_to = std::move(moved_from);
    EXPECT_TRUE(moved_to.is_open());
    for (k7::Gripper* closed : {&gripper, &moved_from}) {
        EXPECT_FALSE(closed->is_open());
        // Rebuilt for each gripper, as the lambdas refer to the loop's own pointer. The text is
        // the same for all of them, so the handle is checked before any argument or feedback
        // matters.
        const std::function<void()> calls[] = {
            [&] { closed->read(); },
            [&] { closed->move(100); },
            [&] { closed->move_to(100); },
            [&] { closed->grip(); },
            [&] { closed->holding(); },
            [&] { closed->stop(); },
            [&] { closed->cycle(); },
            [&] { closed->grip_settings(); },
            [&] {
                closed->set_grip_settings({100, 60, 20, 500});
            },
        };
        for (const auto& call : calls) {
            try {
                call();
                ADD_FAILURE() << "a call on a closed gripper went through";
            } catch (const k7::InvalidArgument& e) {
                EXPECT_STREQ(e.what(), "Invalid device handle");
            }
        }
    }
    EXPECT_EQ(gripper.serial(), "SIM-0001");  // the identity stays readable
    // The identity went along with the move, whereas close() leaves it in place.
    EXPECT_EQ(moved_from.serial(), "");
    gripper.reconnect();  // also after close
    // The reopened simulator starts from 0 again; the move to 100 before close() has left no
    // trace.
    EXPECT_EQ(gripper.read().position, 0);
}

TEST(CppGripper, GripMoveStopAndTheLibrarysFacts) {
    k7::Gripper gripper;
    EXPECT_EQ(gripper.cycle(), 1ms);
    EXPECT_EQ(gripper.version(), "MX-K7-SIM_V1.0");
    // The simulated jaw is at its target on the next cycle: nothing between the fingers.
    const k7::GripResult grip =
        gripper.grip({.target = 3000, .torque = 30, .part = {{1400, 1600}}});
    // Reaching the full target of 3000 means nothing stopped the jaw, so the expected part range
    // of 1400 to 1600 was never met and the result converts to false.
    EXPECT_EQ(grip.outcome, k7::grip_outcome::no_part);
    EXPECT_FALSE(grip);
    EXPECT_EQ(grip.position, 3000);
    // The grip's torque makes it a 0xAA command; the move below passes no torque and goes out as
    // 0xA1.
    EXPECT_EQ(grip.status.command, 0xAA);
    EXPECT_LT(grip.elapsed, 1s);
    EXPECT_FALSE(gripper.holding());

    const k7::Motion motion = gripper.move_to(1000, 2000, std::nullopt, 2s);
    EXPECT_TRUE(motion.arrived);
    EXPECT_FALSE(motion.held);
    EXPECT_EQ(motion.status.command, 0xA1);
    gripper.stop();
    // The jaw had already arrived, so stopping it leaves the target at 1000.
    EXPECT_EQ(gripper.read().target, 1000);

    // Starts from the current settings, so the fields not named here keep their values when the
    // whole set is written back.
    k7::GripSettings settings = gripper.grip_settings();
    settings.contact_load = 250;
    settings.release_load = 150;
    gripper.set_grip_settings(settings);
    EXPECT_EQ(gripper.grip_settings().contact_load, 250);
    settings.release_load = 300;  // above contact_load
    // 300 exceeds the contact_load of 250 set above; the release threshold may not lie over the
    // contact threshold.
    EXPECT_THROW(gripper.set_grip_settings(settings), k7::InvalidArgument);

    const k7::Limits limits = k7::limits();
    EXPECT_EQ(limits.max_position, 4095);
    EXPECT_EQ(limits.max_station, 65534);
    EXPECT_EQ(limits.echo_timeout, 2s);
    // 4095 is the last valid position, so 4096 gives an empty result instead of an angle beyond
    // the stroke.
    EXPECT_EQ(k7::angle(4095), 37.24225668350351);
    EXPECT_FALSE(k7::angle(4096));
    // On a straight scale 10 degrees is 10 * 4095 / 37.242, about 1099.56, and 1100 is the nearest
    // whole position. The negative angle below is refused, not clamped to 0.
    EXPECT_EQ(k7::position(10.0), 1100);
    EXPECT_FALSE(k7::position(-1.0));
}

}  // namespace
