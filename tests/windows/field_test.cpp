// What a real cell does to a gripper session, on the wire under Wine: each case is one
// simulator session whose options make the field's doing (tests/windows/CMakeLists.txt
// pairs each test with them), run once per capture event like the wire tests. The handle
// ends with its sticky text, or rides out the losses; then a new open works without a
// power cycle of the gripper. Lost replies are where a sleeping receive wait must end at
// its deadline rather than at a frame.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "mxk7.h"
#include "wire_session.h"

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

constexpr char feedback_missing[] =
    "Missing valid PDO feedback for 3 consecutive cycles; close and reconnect";
constexpr char offline[] = "Slave offline or no longer in OP; close and reconnect";

class Field : public wiretest::WireTest {
  protected:
    // The new session after the field's doing: it opens, reads and closes.
    void opens_again() {
        mxk7_device* device = open();
        ASSERT_NE(device, nullptr);
        mxk7_status status{};
        char error[MXK7_ERROR_SIZE] = {};
        EXPECT_EQ(mxk7_read(device, &status, error), 0) << error;
        mxk7_close(device);
    }
};

// Waits (bounded) until the handle has failed for good; its sticky text.
std::string sticky_error(mxk7_device* device) {
    const auto until = clock_type::now() + 5s;
    while (clock_type::now() < until) {
        mxk7_status status{};
        char error[MXK7_ERROR_SIZE] = {};
        if (mxk7_read(device, &status, error) != 0 && std::string(error) != "Stale feedback") {
            return error;
        }
        std::this_thread::sleep_for(20ms);
    }
    return "(no failure in 5 s)";
}

// --power-cycle-after-cycles 30: the gripper loses power in OP and is back at once, in
// INIT with station address 0: the feedback stops, and a new open brings it up again.
TEST_F(Field, PowerCutInOp) {
    mxk7_device* device = open();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(sticky_error(device), feedback_missing);
    mxk7_close(device);
    opens_again();
}

// --leave-op-after 300 --leave-op-error: the gripper drops to SAFE-OP with an error; the
// close acknowledges it and leaves PRE-OP, so the next open reaches OP again.
TEST_F(Field, SafeOpWithErrorThenClose) {
    mxk7_device* device = open();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(sticky_error(device), offline);
    const auto closing = clock_type::now();
    mxk7_close(device);
    EXPECT_LT(clock_type::now() - closing, 3s);
    opens_again();
}

// --lose-cycles 0.1: one cycle in ten loses its frames, never three in a row; every lost
// datagram is a receive wait that ends at its deadline. The handle stays ready, and a
// move still arrives.
TEST_F(Field, LossyLinkKeepsTheHandleReady) {
    mxk7_device* device = open();
    ASSERT_NE(device, nullptr);
    const auto until = clock_type::now() + 3s;
    int reads = 0;
    while (clock_type::now() < until) {
        mxk7_status status{};
        char error[MXK7_ERROR_SIZE] = {};
        ASSERT_EQ(mxk7_read(device, &status, error), 0) << error << " after " << reads;
        ++reads;
        std::this_thread::sleep_for(25ms);
    }
    char error[MXK7_ERROR_SIZE] = {};
    // The command goes out every cycle, so a lost cycle only delays its echo.
    EXPECT_EQ(mxk7_move(device, 1500, 5000, -1, error), 0) << error;
    EXPECT_TRUE(wiretest::arrives(device, 1500));
    mxk7_close(device);
}

}  // namespace
