// The device handle inside the library: shared by the device source (the handle's life,
// the cycle thread, the eight original functions) and the grip source.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bounded_mutex.h"
#include "bus.h"
#include "command_frame.h"
#include "device.h"
#include "failure_texts.h"
#include "grip_judge.h"
#include "mxk7.h"
#include "platform/cycle_wait.h"

namespace k7 {

// Texts of more than one source.
inline constexpr const char* invalid_handle_text = failure::invalid_handle;
inline constexpr const char* stale_feedback_text = failure::stale_feedback;

}  // namespace k7

// One open gripper. The cycle thread owns the bus between activation and teardown;
// everything it shares with callers sits under state_mutex.
//
// The handle's threads and their rules:
// - Callers (any number, normal priority) take the locks in the order grip_mutex,
//   command_mutex, state_mutex, never another way, and hold state_mutex only for copies
//   and bookkeeping (or inside a wait on `changed`, which releases it).
// - The cycle thread (raised priority for a physical gripper) never waits for a lock that
//   a caller can hold: a caller preempted while holding state_mutex would hold it up for
//   as long as the processor is given to others. It only tries state_mutex (briefly, for
//   a holder that is running on another core); when a caller has it, the cycle sends the
//   frame it sent last and keeps the outcome of its exchange (cycle_outcomes) until a
//   later cycle gets the lock and publishes them, in order, with the times they were
//   made. Only when it ends with a sticky error does it wait for the lock: its schedule
//   is over by then. It never holds state_mutex during an exchange.
// - `stop` is atomic so that the cycle sees a stop request without the lock.
// - A gripper on a segment shared with others has no cycle thread of its own: the
//   segment's one cycle thread calls cycle_frame and cycle_result for it, by the same
//   rules, and never waits for state_mutex at all (a wait would hold up every gripper).
struct mxk7_device final : k7::CycleMember {
    using monotonic = k7::monotonic;

    // Made with the handle, so on Windows its timer (and the system timer period that it
    // may hold) spans the handle's whole life.
    k7::CycleWait pause;
    std::unique_ptr<k7::Bus> bus;
    k7::device_timeouts timeouts;
    std::string serial;
    std::string version;
    // Lock order: grip_mutex, command_mutex, state_mutex.
    k7::bounded_mutex grip_mutex;  // serialises grips for their whole wait (bounded)
    std::mutex command_mutex;      // serialises commands until their echo
    std::mutex state_mutex;
    std::condition_variable changed;
    std::thread worker;
    k7::command_frame command = k7::query_frame();
    mxk7_status status{};
    monotonic::time_point last_feedback{};
    std::uint64_t sequence = 0;
    std::uint64_t echoed = 0;
    k7::GripJudge judge;
    bool owns_master = false;  // a physical handle, with its claim on `station`
    int station = 0;
    std::atomic<bool> stop{false};
    bool ready = false;
    std::string error;

    mxk7_device() = default;
    mxk7_device(const mxk7_device&) = delete;
    mxk7_device& operator=(const mxk7_device&) = delete;
    ~mxk7_device();

    // The handle's own cycle thread: cycle_frame, the bus's exchange, cycle_result, every
    // period. A gripper on a segment gets the same two calls from the segment's thread.
    void cycle();
    bool cycle_frame(k7::command_frame& frame) override;
    void cycle_result(int result, const mxk7_status& feedback) override;

    // Called with state_mutex held.
    bool is_stale() const { return monotonic::now() - last_feedback > timeouts.stale; }

    // Why the newest feedback cannot be handed out now: the sticky error, or "Stale
    // feedback"; null when it can. Called with state_mutex held.
    const char* unusable() const {
        if (!error.empty()) {
            return error.c_str();
        }
        return is_stale() ? k7::stale_feedback_text : nullptr;
    }

    // Asks the cycle thread to end, also in the middle of its wait; called with
    // state_mutex held.
    void request_stop();

    // The two halves of every command, called with command_mutex and state_mutex held
    // (the lock is released while waiting). place() throws the sticky error or "Stale
    // feedback" without changing anything, else replaces the frame being sent and returns
    // the command's number; await_echo() waits for that number's echo and throws when the
    // handle fails meanwhile (after no echo in time, it fails the handle itself).
    std::uint64_t place(const k7::command_frame& frame);
    void await_echo(std::unique_lock<std::mutex>& lock, std::uint64_t number);

    // The exchanges the cycle thread has made and not yet published, oldest first. Only
    // the cycle thread touches it. Full, it drops the oldest: the newest feedback counts,
    // and a command's echo comes again with every later cycle that sends it.
    class cycle_outcomes {
      public:
        struct outcome {
            bool valid = false;  // exchange_ok: the feedback below is published
            mxk7_status feedback{};
            std::uint64_t number = 0;  // of the command sent
            bool echo = false;
            monotonic::time_point at{};
        };
        void push(const outcome& made);
        bool empty() const { return count_ == 0; }
        // Hands each one, oldest first, to `take`, and empties the list.
        template <typename Take>
        void drain(Take take) {
            for (std::size_t i = 0; i < count_; ++i) {
                take(items_[(first_ + i) % items_.size()]);
            }
            first_ = 0;
            count_ = 0;
        }

      private:
        std::array<outcome, 16> items_{};
        std::size_t first_ = 0;
        std::size_t count_ = 0;
    };

  private:
    // The cycle's own state, touched only by the one thread that runs this handle's
    // cycle: the frame sent last and its command's number (what goes out again while a
    // caller holds the lock), failed exchanges in a row, whether valid feedback was seen,
    // the outcomes not yet published, a fatal text not yet published (no exchange follows
    // it), and whether the cycle has ended for good.
    k7::command_frame cycle_sent = k7::query_frame();
    std::uint64_t cycle_number = 0;
    int cycle_failures = 0;
    bool cycle_had_feedback = false;
    cycle_outcomes cycle_made;
    const char* cycle_fatal = nullptr;
    bool cycle_ended = false;

    // Publishes what is pending and, with a fatal text, fails the handle and ends its
    // cycle; state_mutex is held.
    void publish_pending();
    // Ends the thread with a sticky error; called with state_mutex held.
    void fail(const char* text);
    // The cycle thread's try for state_mutex: owned when a caller did not hold it, or let
    // it go within a few microseconds.
    std::unique_lock<std::mutex> try_state_lock();
    // Publishes what the cycle made since it last had the lock; state_mutex is held.
    void publish(cycle_outcomes& made);
};
