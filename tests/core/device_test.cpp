// The device handle's life: opening, reading, moving, the cycle thread's sticky errors
// and closing, over the simulated bus and over scripted buses.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "device_handle.h"
#include "scripted_bus.h"
#include "wire.h"

namespace {

using namespace coretest;

// The tests compare these texts whole, so a change of wording in the library has to be made here
// too.
constexpr char offline_text[] = "Slave offline or no longer in OP; close and reconnect";
constexpr char missing_text[] =
    "Missing valid PDO feedback for 3 consecutive cycles; close and reconnect";
constexpr char move_range_text[] = "position 0..4095, speed 0..5000, torque -1 or 0..100 required";
constexpr char master_in_use_text[] = "Physical EtherCAT master already open in this process";

// An error buffer that shows whether, and how far, a call wrote into it.
struct ErrorBuffer {
    // Longer than the MXK7_ERROR_SIZE bytes that callers promise, so a write past that limit lands
    // in the '#' fill and can be seen.
    char bytes[300];
    ErrorBuffer() { std::memset(bytes, '#', sizeof bytes); }
    bool untouched() const {
        for (char c : bytes) {
            if (c != '#') {
                return false;
            }
        }
        return true;
    }
    // An untouched buffer has no terminator; the bound makes the result 300 '#' characters instead
    // of reading past the array.
    std::string text() const { return std::string(bytes, strnlen(bytes, sizeof bytes)); }
    operator char*() { return bytes; }
};

// Returns an empty string for a successful read, so a test can check for "no error" and for a
// certain error with the same comparison.
std::string read_error(mxk7_device* handle) {
    mxk7_status status{};
    ErrorBuffer error;
    if (mxk7_read(handle, &status, error) == 0) {
        return "";
    }
    return error.text();
}

// A failed read is recorded but does not end the test; the caller then goes on with whatever the
// record holds, which starts out as zeros.
mxk7_status read_ok(mxk7_device* handle) {
    mxk7_status status{};
    ErrorBuffer error;
    EXPECT_EQ(mxk7_read(handle, &status, error), 0) << error.text();
    return status;
}

// Waits (bounded) until the handle reports an error, and returns it.
std::string wait_for_error(mxk7_device* handle) {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    std::string text;
    // On a timeout the text is still empty, so the caller's comparison fails instead of the test
    // hanging.
    while ((text = read_error(handle)).empty() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(1ms);
    }
    return text;
}

TEST(SimulatedHandle, OpensWithTheFirstRecordAndTheSimulatedIdentity) {
    ErrorBuffer error;
    // 65534 is the highest station accepted, as 65535 is among the refused arguments further down.
    // The fourth argument, 1, asks for the simulated bus, which needs no adapter name.
    handle_ptr handle(mxk7_open(0, 65534, nullptr, 1, error));
    ASSERT_TRUE(handle) << error.text();
    EXPECT_TRUE(error.untouched());

    // No waiting is needed here: the open returns only after a first valid feedback, so a record
    // is there at once.
    const mxk7_status status = read_ok(handle.get());
    const mxk7_status expected{0xA0, 0, 0, 0, 0, 0, 0, 120, 25, 0};
    // Comparing the bytes covers every field of the record, not just the ones that other tests
    // look at by name.
    EXPECT_EQ(std::memcmp(&status, &expected, sizeof status), 0);

    char serial[MXK7_INFO_SIZE];
    char version[MXK7_INFO_SIZE];
    mxk7_info(handle.get(), serial, version);
    EXPECT_STREQ(serial, "SIM-0001");
    EXPECT_STREQ(version, "MX-K7-SIM_V1.0");
}

TEST(SimulatedHandle, MovesAreEchoedAndKept) {
    handle_ptr handle = open_simulated();
    ASSERT_TRUE(handle);
    ErrorBuffer error;

    // A move returns 0 only once its echo has come in, so the read that follows sees the new
    // command without any sleep.
    ASSERT_EQ(mxk7_move(handle.get(), 2048, 1000, 50, error), 0) << error.text();
    mxk7_status status = read_ok(handle.get());
    EXPECT_EQ(status.command, 0xAA);
    EXPECT_EQ(status.position, 2048);
    EXPECT_EQ(status.target, 2048);

    // The same move again needs a fresh echo, which the next cycle brings.
    ASSERT_EQ(mxk7_move(handle.get(), 2048, 1000, 50, error), 0) << error.text();
    ASSERT_EQ(mxk7_move(handle.get(), 2048, 500, -1, error), 0) << error.text();
    EXPECT_TRUE(error.untouched());

    // The handle keeps sending the move; it never falls back to a query.
    std::this_thread::sleep_for(20ms);
    status = read_ok(handle.get());
    // 0xA1 belongs to the second of the two later moves, whose torque was -1; a return to querying
    // would show 0xA0 here.
    EXPECT_EQ(status.command, 0xA1);
    EXPECT_EQ(status.position, 2048);
    EXPECT_EQ(status.voltage, 120);
    EXPECT_EQ(status.temperature, 25);
}

TEST(SimulatedHandle, MoveRangesAreInclusive) {
    handle_ptr handle = open_simulated();
    ASSERT_TRUE(handle);
    struct Case {
        int position, speed, torque;
    };
    // The first case holds the upper limits and the second the lower ones. Torque 0 gets its own
    // case because it is a real torque sent with code 0xAA, whereas -1 selects code 0xA1.
    for (const Case& c : {Case{4095, 5000, 100}, Case{0, 0, -1}, Case{0, 0, 0}}) {
        ErrorBuffer error;
        EXPECT_EQ(mxk7_move(handle.get(), c.position, c.speed, c.torque, error), 0) << error.text();
        EXPECT_EQ(read_ok(handle.get()).target, c.position);
    }
}

TEST(ArgumentErrors, OpenRejectsMasterStationAndDryRun) {
    struct Case {
        int master, station, dry_run;
    };
    // Each row breaks one limit: master below 0, station outside 0..65534, or dry_run other than 0
    // and 1. The last three rows have dry_run 0 and must still give the argument error, so the
    // check comes before any attempt at the physical bus.
    const Case cases[] = {{-1, 0, 1}, {0, 65535, 1},   {0, 0, 2},       {0, -1, 1},
                          {0, 0, -1}, {INT_MIN, 0, 0}, {0, INT_MAX, 0}, {0, 65535, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.master << " " << c.station << " " << c.dry_run);
        ErrorBuffer error;
        EXPECT_EQ(mxk7_open(c.master, c.station, "", c.dry_run, error), nullptr);
        EXPECT_EQ(error.text(), "Invalid master, physical position or dry_run");
        // The error buffer is optional; without one the null result alone reports the failure.
        EXPECT_EQ(mxk7_open(c.master, c.station, "", c.dry_run, nullptr), nullptr);
    }
}

TEST(ArgumentErrors, MoveChecksRangesBeforeTheHandle) {
    handle_ptr handle = open_simulated();
    ASSERT_TRUE(handle);
    struct Case {
        int position, speed, torque;
    };
    const Case cases[] = {{4096, 0, -1},   {0, 5001, -1},  {0, 0, 101},      {0, 0, -2},
                          {-1, 0, -1},     {0, -1, -1},    {INT_MAX, 0, -1}, {0, 0, INT_MAX},
                          {0, 0, INT_MIN}, {0, INT_MIN, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.position << " " << c.speed << " " << c.torque);
        // The null handle must give the range text too, which fixes the order of the checks. With
        // values in range, the same null handle gives the handle error at the end of this test.
        for (mxk7_device* target : {handle.get(), static_cast<mxk7_device*>(nullptr)}) {
            ErrorBuffer error;
            EXPECT_EQ(mxk7_move(target, c.position, c.speed, c.torque, error), -1);
            EXPECT_EQ(error.text(), move_range_text);
            EXPECT_EQ(mxk7_move(target, c.position, c.speed, c.torque, nullptr), -1);
        }
    }
    // A rejected command leaves the frame being sent alone.
    EXPECT_EQ(read_ok(handle.get()).command, 0xA0);

    ErrorBuffer error;
    EXPECT_EQ(mxk7_move(nullptr, 100, 100, -1, error), -1);
    EXPECT_EQ(error.text(), "Invalid device handle");
}

TEST(ArgumentErrors, ReadNeedsHandleAndRecord) {
    handle_ptr handle = open_simulated();
    ASSERT_TRUE(handle);
    mxk7_status status;
    // Filling the record with a pattern makes any write visible, so the last comparison shows that
    // a read refused for its null handle left the caller's record alone.
    std::memset(&status, 0x77, sizeof status);
    const mxk7_status before = status;

    ErrorBuffer error;
    EXPECT_EQ(mxk7_read(nullptr, &status, error), -1);
    EXPECT_EQ(error.text(), "Invalid handle or feedback pointer");
    ErrorBuffer error2;
    EXPECT_EQ(mxk7_read(handle.get(), nullptr, error2), -1);
    EXPECT_EQ(error2.text(), "Invalid handle or feedback pointer");
    EXPECT_EQ(mxk7_read(handle.get(), nullptr, nullptr), -1);
    EXPECT_EQ(mxk7_read(nullptr, &status, nullptr), -1);
    EXPECT_EQ(std::memcmp(&status, &before, sizeof status), 0);
}

TEST(Info, NullHandleGivesEmptyStringsAndNullBuffersAreSkipped) {
    char serial[MXK7_INFO_SIZE];
    char version[MXK7_INFO_SIZE];
    // With the buffers full of 'x', the empty strings can only come from mxk7_info writing
    // terminators.
    std::memset(serial, 'x', sizeof serial);
    std::memset(version, 'x', sizeof version);
    mxk7_info(nullptr, serial, version);
    EXPECT_STREQ(serial, "");
    EXPECT_STREQ(version, "");

    handle_ptr handle = open_simulated();
    ASSERT_TRUE(handle);
    // Each output is optional by itself: leaving one out must not keep the other from being
    // filled.
    mxk7_info(handle.get(), nullptr, version);
    EXPECT_STREQ(version, "MX-K7-SIM_V1.0");
    mxk7_info(handle.get(), serial, nullptr);
    EXPECT_STREQ(serial, "SIM-0001");
    mxk7_info(handle.get(), nullptr, nullptr);
}

TEST(ErrorText, LongMessagesAreCutTo255BytesAndATerminator) {
    // 255 is the longest text kept whole and 256 the first to lose a byte: its 256 characters come
    // back as 255, with the terminator at index 255.
    for (std::size_t length : {254u, 255u, 256u, 300u, 1000u}) {
        SCOPED_TRACE(length);
        auto probe = std::make_shared<BusProbe>();
        const std::string message(length, 'm');
        ErrorBuffer error;
        // The options in braces are the cycle period in microseconds, a text that activation fails
        // with, and whether the bus wants a precise wake. Here the text makes the open fail, so it
        // is what reaches the error buffer.
        handle_ptr handle = open_scripted(probe, echo, error, {1000, message});
        EXPECT_FALSE(handle);
        const std::size_t kept = std::min<std::size_t>(length, 255);
        EXPECT_EQ(error.text(), message.substr(0, kept));
        EXPECT_EQ(error.bytes[kept], '\0');
        // Nothing beyond the MXK7_ERROR_SIZE bytes the caller promised.
        for (std::size_t i = MXK7_ERROR_SIZE; i < sizeof error.bytes; ++i) {
            ASSERT_EQ(error.bytes[i], '#') << i;
        }
    }
}

TEST(ErrorText, MessagesAreCopiedNotFormatted) {
    auto probe = std::make_shared<BusProbe>();
    ErrorBuffer error;
    // Used as a format string, this text would read arguments that were never passed, and %n would
    // even write through one.
    EXPECT_FALSE(open_scripted(probe, echo, error, {1000, "%s%n%d 100%"}));
    EXPECT_EQ(error.text(), "%s%n%d 100%");
}

TEST(Opening, ActivationFailureTearsDownWithoutAnyExchange) {
    auto probe = std::make_shared<BusProbe>();
    ErrorBuffer error;
    EXPECT_FALSE(open_scripted(probe, echo, error, {1000, "Cannot reach OP"}));
    EXPECT_EQ(error.text(), "Cannot reach OP");
    // The cycle may begin only after activation has succeeded, so a bus that fails there never
    // sees a frame.
    EXPECT_EQ(probe->exchanges.load(), 0u);
    // Checked without waiting, since a failed open must have destroyed its bus by the time it
    // returns.
    EXPECT_TRUE(probe->destroyed.load());
    // The identity is read before activation.
    EXPECT_GT(probe->uploads_at_activation.load(), 0);
}

TEST(Opening, FailuresBeforeTheFirstValidFeedbackAreNotCounted) {
    auto probe = std::make_shared<BusProbe>();
    ErrorBuffer error;
    handle_ptr handle = open_scripted(
        probe,
        [](std::uint64_t cycle, const k7::command_frame& frame, mxk7_status& feedback) {
            // Cycles 0, 2 and 4 are invalid and 1, 3 and 5 offline. Once a handle is open, a
            // single offline or three invalid results in a row would fail it; before the first
            // valid feedback, six failures in a row must do no harm.
            if (cycle < 6) {
                return cycle % 2 == 0 ? int{k7::exchange_invalid} : int{k7::exchange_offline};
            }
            feedback = echo_of(frame);
            return int{k7::exchange_ok};
        },
        error);
    ASSERT_TRUE(handle) << error.text();
    // Cycle numbers start at 0, so the first good one, number 6, is the seventh exchange.
    EXPECT_GE(probe->exchanges.load(), 7u);
    EXPECT_EQ(read_ok(handle.get()).command, 0xA0);
}

TEST(Opening, ExceptionFromTheFirstExchangeFailsTheOpen) {
    auto probe = std::make_shared<BusProbe>();
    ErrorBuffer error;
    handle_ptr handle = open_scripted(
        probe,
        [](std::uint64_t, const k7::command_frame&, mxk7_status&) -> int {
            // The open has to catch this, give the exception's text to the caller and destroy the
            // bus; letting it escape would abort the test before the checks below.
            throw std::runtime_error("capture device vanished");
        },
        error);
    EXPECT_FALSE(handle);
    EXPECT_EQ(error.text(), "capture device vanished");
    EXPECT_TRUE(probe->destroyed.load());
}

TEST(CycleThread, LeavingOpIsStickyEvenWhenTheGripperComesBack) {
    auto probe = std::make_shared<BusProbe>();
    // Must be declared before the handle. Locals are destroyed in reverse order, so the handle
    // closes and ends its cycle thread while the flag that the callback reads still exists. The
    // tests below rely on the same order.
    std::atomic<bool> offline{false};
    handle_ptr handle = open_scripted(
        probe,
        [&](std::uint64_t, const k7::command_frame& frame, mxk7_status& feedback) {
            // exchange(false) clears the flag as it reads it, so exactly one cycle reports offline
            // and the bus is good again afterwards. An error that still stands later must
            // therefore be kept by the handle.
            if (offline.exchange(false)) {
                return int{k7::exchange_offline};
            }
            feedback = echo_of(frame);
            return int{k7::exchange_ok};
        },
        nullptr);
    ASSERT_TRUE(handle);
    offline = true;
    EXPECT_EQ(wait_for_error(handle.get()), offline_text);

    const std::uint64_t after = probe->exchanges.load();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(probe->exchanges.load(), after) << "the cycle thread should have ended";
    EXPECT_EQ(read_error(handle.get()), offline_text);
    ErrorBuffer error;
    // No cycle runs any more that could bring an echo, so the move has to return the stored error
    // instead of waiting for one.
    EXPECT_EQ(mxk7_move(handle.get(), 10, 10, -1, error), -1);
    EXPECT_EQ(error.text(), offline_text);
}

TEST(CycleThread, OnlyThreeFailedExchangesInARowFailTheHandle) {
    auto probe = std::make_shared<BusProbe>();
    std::atomic<bool> give_up{false};
    handle_ptr handle = open_scripted(
        probe,
        [&](std::uint64_t cycle, const k7::command_frame& frame, mxk7_status& feedback) {
            // Two failures, then a good cycle, over and over; any other non-zero code
            // counts like "invalid".
            if (give_up.load() || cycle % 3 == 1) {
                return int{k7::exchange_invalid};
            }
            if (cycle % 3 == 2) {
                return 7;
            }
            // Cycle 0 is good, which lets the open succeed; 1 and 2 fail and 3 is good again. That
            // good cycle has to set the count of failures back to zero, or cycle 4 would be the
            // third failure and end the handle.
            feedback = echo_of(frame);
            return int{k7::exchange_ok};
        },
        nullptr);
    ASSERT_TRUE(handle);
    // Cycles 0 to 59 contain 40 failures but never three in a row, so a count of all failures
    // would have ended the handle long before.
    ASSERT_TRUE(probe->wait_for_exchanges(60));
    EXPECT_EQ(read_error(handle.get()), "");

    give_up = true;
    EXPECT_EQ(wait_for_error(handle.get()), missing_text);
    ErrorBuffer error;
    EXPECT_EQ(mxk7_move(handle.get(), 10, 10, -1, error), -1);
    EXPECT_EQ(error.text(), missing_text);
}

// A caller that holds the state lock (preempted in the middle of a read, say) does not
// hold up the cycle: the exchanges go on meanwhile with the frame sent last, and their
// feedback is published, in order, once the lock is free; failures are still counted.
TEST(CycleThread, ACallerHoldingTheStateLockDoesNotHoldUpTheCycle) {
    auto probe = std::make_shared<BusProbe>();
    std::atomic<bool> failing{false};
    handle_ptr handle = open_scripted(
        probe,
        [&](std::uint64_t cycle, const k7::command_frame& frame, mxk7_status& feedback) {
            if (failing.load()) {
                return int{k7::exchange_invalid};
            }
            feedback = echo_of(frame);
            // Carries the cycle number in the record, so a later read can tell which exchange its
            // feedback came from.
            feedback.current = static_cast<int>(cycle);
            return int{k7::exchange_ok};
        },
        nullptr);
    ASSERT_TRUE(handle);
    // Done before the lock is taken: the move waits for its echo, so the frame with target 1000 is
    // known to be the one being sent from here on.
    ASSERT_EQ(mxk7_move(handle.get(), 1000, 100, -1, nullptr), 0);
    std::uint64_t reached = 0;
    {
        std::lock_guard<std::mutex> held(handle->state_mutex);
        const std::uint64_t before = probe->exchanges.load();
        // The limit of 2 s turns a cycle that blocks on the lock into a failed check instead of a
        // hang.
        EXPECT_TRUE(probe->wait_for_exchanges(before + 20, 2s)) << "the cycle waited for the lock";
        reached = probe->exchanges.load();
        EXPECT_EQ(wire::get_u16(probe->last_frame().data(), k7::frame_offset::position), 1000)
            << "the frame sent last goes on";
    }
    // Numbers start at 0, so a count of reached + 2 means that exchange number reached + 1 has at
    // least begun. The feedback numbered reached has then had its turn to be published, which is
    // what the check on current needs.
    ASSERT_TRUE(probe->wait_for_exchanges(reached + 2));
    const mxk7_status status = read_ok(handle.get());
    EXPECT_GE(status.current, static_cast<int>(reached)) << "the newest feedback is published";
    EXPECT_EQ(status.target, 1000);

    // Three failed exchanges while the lock is held still fail the handle.
    {
        std::lock_guard<std::mutex> held(handle->state_mutex);
        failing = true;
        const std::uint64_t before = probe->exchanges.load();
        EXPECT_TRUE(probe->wait_for_exchanges(before + 2, 2s));
    }
    EXPECT_EQ(wait_for_error(handle.get()), missing_text);
}

TEST(CycleThread, FeedbackThatAHeldLockKeptBackIsPublishedOnceItIsFreeNotAPeriodLater) {
    auto probe = std::make_shared<BusProbe>();
    std::atomic<bool> exchanging{false};
    std::atomic<bool> locked{false};
    handle_ptr handle = open_scripted(
        probe,
        [&](std::uint64_t cycle, const k7::command_frame& frame, mxk7_status& feedback) {
            // Cycle 0 served the open, so cycle 1 is the first one that the test can meet with the
            // lock held. The wait is bounded so that a test that ends early does not leave this
            // thread, and with it the closing handle, stuck.
            if (cycle == 1) {  // the caller takes the lock while this exchange runs
                exchanging = true;
                const auto until = std::chrono::steady_clock::now() + 5s;
                while (!locked.load() && std::chrono::steady_clock::now() < until) {
                    std::this_thread::sleep_for(1ms);
                }
            }
            feedback = echo_of(frame);
            feedback.current = static_cast<int>(cycle);
            return int{k7::exchange_ok};
        },
        nullptr, {2'000'000, "", false});
    ASSERT_TRUE(handle);
    const auto until = std::chrono::steady_clock::now() + 10s;
    // Taking the lock only after cycle 1 has started makes sure that the feedback kept back is
    // that of cycle 1 and not of the open.
    while (!exchanging.load() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(exchanging.load());
    std::chrono::steady_clock::time_point freed;
    {
        std::lock_guard<std::mutex> held(handle->state_mutex);
        // Set only while the lock is already held: the exchange then returns, and the cycle finds
        // the lock taken when it tries to publish. Setting it earlier would let the feedback
        // through at once and prove nothing.
        locked = true;
        std::this_thread::sleep_for(20ms);  // the cycle's try for the lock fails meanwhile
        // Read just before the lock is released, so the measured delay can come out slightly too
        // long but never too short.
        freed = std::chrono::steady_clock::now();
    }
    bool published = false;
    while (!published && std::chrono::steady_clock::now() < freed + 5s) {
        std::this_thread::sleep_for(1ms);
        // Looks at the stored record itself under its mutex. The sleep before each look leaves the
        // lock free for the cycle, which needs it to publish.
        std::lock_guard<std::mutex> held(handle->state_mutex);
        published = handle->status.current == 1;
    }
    ASSERT_TRUE(published);
    // Well within the 2 s period: the next cycle would have taken all of it.
    EXPECT_LT(std::chrono::steady_clock::now() - freed, 1s);
}

TEST(CycleThread, ExceptionFromExchangeBecomesTheHandlesError) {
    auto probe = std::make_shared<BusProbe>();
    std::atomic<bool> fail{false};
    handle_ptr handle = open_scripted(
        probe,
        [&](std::uint64_t, const k7::command_frame& frame, mxk7_status& feedback) {
            if (fail.load()) {
                // This is thrown on the cycle thread, where an exception that left the thread
                // function would end the whole process. The cycle has to catch it and keep its
                // text as the handle's error.
                throw std::runtime_error("frame buffer corrupted");
            }
            feedback = echo_of(frame);
            return int{k7::exchange_ok};
        },
        nullptr);
    ASSERT_TRUE(handle);
    fail = true;
    EXPECT_EQ(wait_for_error(handle.get()), "frame buffer corrupted");
}

TEST(CycleThread, ErrorWhileAMoveWaitsEndsTheMove) {
    auto probe = std::make_shared<BusProbe>();
    handle_ptr handle = open_scripted(
        probe,
        [](std::uint64_t, const k7::command_frame& frame, mxk7_status& feedback) {
            // Queries are answered, so the open succeeds; the first frame with a move code then
            // takes the bus offline while mxk7_move is waiting for its echo.
            if (frame[2] != k7::command_code::query) {
                return int{k7::exchange_offline};
            }
            feedback = echo_of(frame);
            return int{k7::exchange_ok};
        },
        nullptr);
    ASSERT_TRUE(handle);
    ErrorBuffer error;
    // The echo can never come, so the error itself has to end the wait, and the caller gets the
    // cause rather than a text about a missing echo.
    EXPECT_EQ(mxk7_move(handle.get(), 1000, 100, 20, error), -1);
    EXPECT_EQ(error.text(), offline_text);
    EXPECT_EQ(read_error(handle.get()), offline_text);
}

TEST(CycleThread, StaleFeedbackComesAndGoes) {
    auto probe = std::make_shared<BusProbe>();
    Gate gate;
    handle_ptr handle = open_scripted(
        probe,
        [&](std::uint64_t cycle, const k7::command_frame& frame, mxk7_status& feedback) {
            // Cycle 3 is the fourth exchange, which is why the test waits for a count of 4 before
            // it starts to measure the silence.
            if (cycle == 3) {
                gate.pass();  // a bus that hangs without failing
            }
            feedback = echo_of(frame);
            return int{k7::exchange_ok};
        },
        nullptr);
    ASSERT_TRUE(handle);
    ASSERT_TRUE(probe->wait_for_exchanges(4));
    // Long enough without new feedback for the last record to count as stale. The hanging exchange
    // returns no code, so nothing adds to the failure count meanwhile.
    std::this_thread::sleep_for(400ms);

    EXPECT_EQ(read_error(handle.get()), "Stale feedback");
    ErrorBuffer error;
    EXPECT_EQ(mxk7_move(handle.get(), 3000, 100, -1, error), -1);
    EXPECT_EQ(error.text(), "Stale feedback");

    gate.open();
    ASSERT_TRUE(probe->wait_for_exchanges(10));
    // Staleness is judged anew on each call and clears once feedback flows again, unlike the
    // offline and missing-feedback errors, which stay until the handle is closed.
    EXPECT_EQ(read_error(handle.get()), "");
    // The refused move never reached the frame.
    EXPECT_EQ(probe->last_frame(), k7::query_frame());
    ASSERT_EQ(mxk7_move(handle.get(), 3000, 100, -1, error), 0) << error.text();
}

TEST(Closing, StopsTheThreadAndDestroysTheBusBeforeReturning) {
    for (const bool precise : {false, true}) {
        SCOPED_TRACE(precise ? "precise wake" : "plain sleep");
        auto probe = std::make_shared<BusProbe>();
        // A long period: close must wake the thread instead of waiting for the next cycle.
        handle_ptr handle = open_scripted(probe, echo, nullptr, {60'000'000, "", precise});
        ASSERT_TRUE(handle);
        const auto start = std::chrono::steady_clock::now();
        handle.reset();
        // The period is 60 s, so finishing within 30 s shows that the close interrupted the wait,
        // and still leaves plenty of room for a slow machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
        EXPECT_TRUE(probe->destroyed.load());
        // The one exchange is the open's own; a thread woken by the close must leave without
        // sending another frame.
        EXPECT_EQ(probe->exchanges.load(), 1u);
    }
    // Closing a null handle must simply do nothing.
    mxk7_close(nullptr);
}

TEST(PhysicalMaster, OneAtATimeNextToAnyNumberOfSimulatedHandles) {
    auto first_probe = std::make_shared<BusProbe>();
    ErrorBuffer error;
    // The last argument makes this open claim the physical master although the bus is scripted, so
    // the claim can be tested without hardware.
    handle_ptr first = open_scripted(first_probe, echo, error, {}, true);
    ASSERT_TRUE(first) << error.text();

    handle_ptr simulated_a = open_simulated();
    handle_ptr simulated_b = open_simulated();
    EXPECT_TRUE(simulated_a);
    EXPECT_TRUE(simulated_b);

    bool made = false;
    // Goes through open_device directly so that the factory can record whether it ran: the claim
    // has to be checked before a bus is made.
    mxk7_device* second = k7::open_device(
        [&] {
            made = true;
            return k7::make_simulated_bus();
        },
        true, error);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(error.text(), master_in_use_text);
    EXPECT_FALSE(made) << "a refused open must not touch the bus";
    EXPECT_EQ(read_error(first.get()), "") << "the existing handle is unaffected";

    ErrorBuffer physical_error;
    // The public function must meet the same claim, before it gets as far as trying the adapter.
    EXPECT_EQ(mxk7_open(0, 0, "eth0", 0, physical_error), nullptr);
    EXPECT_EQ(physical_error.text(), master_in_use_text);

    // Closing gives the claim back, so the next physical open succeeds in the same process.
    first.reset();
    handle_ptr again = open_scripted(std::make_shared<BusProbe>(), echo, error, {}, true);
    EXPECT_TRUE(again) << error.text();
}

TEST(PhysicalMaster, FailedOpensReleaseTheClaim) {
    // The real backend fails on an adapter that does not exist.
    const char* missing_adapter = "mxk7-no-such-adapter";
    ErrorBuffer first;
    ErrorBuffer second;
    EXPECT_EQ(mxk7_open(0, 0, missing_adapter, 0, first), nullptr);
    // If the first failure had kept the claim, this second open would report a master in use
    // instead of the adapter's own error.
    EXPECT_EQ(mxk7_open(0, 0, missing_adapter, 0, second), nullptr);
    EXPECT_FALSE(first.text().empty());
    EXPECT_NE(first.text(), master_in_use_text);
    EXPECT_EQ(second.text(), first.text());

    // The same through the seam, for a failure in each opening step.
    ErrorBuffer error;
    // Here the factory throws, so the claim is held but no bus exists yet; the open after it fails
    // later, when a finished bus is activated. Both ways out have to release the claim.
    EXPECT_EQ(k7::open_device(
                  []() -> std::unique_ptr<k7::Bus> { throw std::runtime_error("no adapter"); },
                  true, error),
              nullptr);
    EXPECT_EQ(error.text(), "no adapter");
    EXPECT_FALSE(
        open_scripted(std::make_shared<BusProbe>(), echo, error, {1000, "Cannot reach OP"}, true));
    EXPECT_EQ(error.text(), "Cannot reach OP");

    // Only a successful open shows that the failure just before it released the claim as well.
    ErrorBuffer last;
    handle_ptr handle = open_scripted(std::make_shared<BusProbe>(), echo, last, {}, true);
    EXPECT_TRUE(handle) << last.text();
}

TEST(Concurrency, SeveralThreadsMoveAndReadOneHandle) {
    handle_ptr handle = open_simulated();
    ASSERT_TRUE(handle);
    std::atomic<bool> done{false};
    std::atomic<int> failed_moves{0};
    std::atomic<int> bad_records{0};

    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!done.load()) {
                mxk7_status status{};
                // The simulated gripper reports its target as its position in the same record, so
                // a record mixed from two moves would show as a difference between the two.
                if (mxk7_read(handle.get(), &status, nullptr) != 0 ||
                    !k7::is_command_code(status.command) || status.moving < 0 ||
                    status.moving > 1 || status.position != status.target) {
                    bad_records.fetch_add(1);
                }
            }
        });
    }
    std::vector<std::thread> movers;
    for (int m = 0; m < 4; ++m) {
        movers.emplace_back([&, m] {
            for (int i = 0; i < 25; ++i) {
                char error[MXK7_ERROR_SIZE];
                // The targets of the threads do not overlap: thread 2 sends 2000 to 2024. The
                // torque alternates between -1 and 40, so the code changes with every move too.
                // Each call must get its own echo although other threads are moving the same
                // handle.
                if (mxk7_move(handle.get(), m * 1000 + i, 100, i % 2 == 0 ? -1 : 40, error) != 0) {
                    failed_moves.fetch_add(1);
                }
            }
        });
    }
    // The movers are joined first and the readers are stopped after that, so reads go on during
    // all of the moves.
    for (std::thread& t : movers) {
        t.join();
    }
    done = true;
    for (std::thread& t : readers) {
        t.join();
    }
    EXPECT_EQ(failed_moves.load(), 0);
    EXPECT_EQ(bad_records.load(), 0);
}

TEST(Concurrency, SeveralHandlesAtOnce) {
    constexpr int count = 8;
    // Sized before the threads start, so the vector never reallocates and each thread can write
    // its own element without a lock.
    std::vector<handle_ptr> handles(count);
    std::vector<std::thread> users;
    std::atomic<int> failures{0};
    for (int i = 0; i < count; ++i) {
        users.emplace_back([&, i] {
            handles[i] = open_simulated();
            if (!handles[i] || mxk7_move(handles[i].get(), 100 * i, 10, -1, nullptr) != 0) {
                failures.fetch_add(1);
            }
        });
    }
    for (std::thread& t : users) {
        t.join();
    }
    ASSERT_EQ(failures.load(), 0);
    for (int i = 0; i < count; ++i) {
        // The targets run from 0 to 700 in steps of 100, so state shared between two handles would
        // show as a wrong target.
        EXPECT_EQ(read_ok(handles[i].get()).target, 100 * i);
    }
    // Closing from several threads, one handle each, is fine too.
    std::vector<std::thread> closers;
    for (handle_ptr& h : handles) {
        closers.emplace_back([&h] { h.reset(); });
    }
    for (std::thread& t : closers) {
        t.join();
    }
}

}  // namespace
