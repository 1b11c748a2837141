// A stand-in capture library in process: installed into the binding, it hands every frame
// the port sends to a responder and delivers what the responder returns, in order, to the
// port's next polls. The responder is a script of the test or the simulator core.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ethercat_frames.h"
#include "master/slaves.h"

namespace sim {
class Segment;
struct SegmentConfig;
}  // namespace sim

// The master the loopback tests drive: its port, slave table and context.
extern ecat_master_state tested_master;

namespace loopback {

using frame = std::vector<std::uint8_t>;

// One frame for the port to read, with the captured length the capture reports for it
// (normally its size).
struct delivery {
    frame bytes;
    std::uint32_t captured_length;
};

// Gets each frame as sent (padding included) and returns the frames the capture shows.
using responder = std::function<std::vector<frame>(const frame& sent)>;

class Capture {
  public:
    // Installs the stand-in into the binding; the destructor removes it again.
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    void set_responder(responder answer);
    // Serves the simulator core (real clock), optionally seeing the port's own frame first.
    void serve(const sim::SegmentConfig& config, bool echo_own_frames = false);
    sim::Segment& segment();

    // Queues a frame for the port's next poll.
    void inject(frame bytes);
    void inject(frame bytes, std::uint32_t captured_length);
    // A frame shown at every poll that finds nothing else (empty: none).
    void flood(frame bytes);
    // Runs after each poll that found nothing, before the port sees that result: the
    // moment at which a thread preempted after its poll lets frames arrive unread.
    void after_empty_poll(std::function<void()> hook);
    // Offers the port something to sleep on until a frame waits (a descriptor on POSIX, an
    // event on Windows), as the real capture libraries do; for the opens from now on.
    void offer_wait();
    // From now on that source says "readable" also with nothing to read, as a driver event
    // that stays signalled would.
    void stay_readable();
    // Keeps the time of every poll from now on, for tests of the pace of the port's reads.
    void record_poll_times();

    // What the port did.
    std::vector<frame> sent() const;
    int polls() const;
    std::vector<std::chrono::steady_clock::time_point> poll_times() const;
    int opens() const;
    int closes() const;
    int min_copy_calls() const;
    void clear_sent();

    // Failures for the next open.
    void fail_open(std::string message);
    void fail_nonblock(std::string message);

    struct state;  // the stand-in's shared state

  private:
    std::unique_ptr<sim::Segment> segment_;
};

// A reply as a slave segment returns it (the tests' shared codec).
using ethercat_frames::reply_to;

// The open port of the process on the stand-in capture; closed again by the destructor.
class OpenPort {
  public:
    explicit OpenPort(Capture& capture);
    ~OpenPort();
};

}  // namespace loopback
