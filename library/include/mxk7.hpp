/*
 * mxk7 for C++: a header-only layer over the C interface of mxk7.h (C++20; link the
 * library as for C, e.g. mxk7::mxk7 of the CMake package).
 *
 *   #include <mxk7.hpp>
 *   mxk7::cpp::Gripper gripper;                        // the simulated gripper
 *   auto grip = gripper.grip({.target = 4095, .part = {{1400, 1600}}});
 *   if (grip) { ... }                                  // holding the right part
 *
 * Every failure the library reports is thrown as the exception class of its kind
 * (mxk7_error_kind), with the library's text as what() and the last status this object
 * saw. All of them derive from the standard exceptions: InvalidArgument from
 * std::invalid_argument, the others from Error, a std::runtime_error. Each also derives
 * from Failure, which carries the kind and the status.
 *
 * A Gripper may be used from several threads at once. close() (also the destructor and
 * reconnect()) ends a grip or move_to in progress on another thread at once: it stops the
 * jaw, the call returns outcome stopped, and only then is the handle closed. Every call on
 * a closed (or moved-from) Gripper throws InvalidArgument with the library's text
 * "Invalid device handle".
 */
#ifndef MXK7_HPP
#define MXK7_HPP

#include <chrono>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "mxk7.h"

namespace mxk7::cpp {

// The library's kinds of failure text (MXK7_ERROR_... of mxk7.h).
enum class error_kind : int {
    unknown = MXK7_ERROR_UNKNOWN,
    invalid_argument = MXK7_ERROR_INVALID_ARGUMENT,
    open_capture = MXK7_ERROR_OPEN_CAPTURE,
    open_adapter = MXK7_ERROR_OPEN_ADAPTER,
    open_slave = MXK7_ERROR_OPEN_SLAVE,
    open_identity = MXK7_ERROR_OPEN_IDENTITY,
    open_activation = MXK7_ERROR_OPEN_ACTIVATION,
    connection_lost = MXK7_ERROR_CONNECTION_LOST,
    stale_feedback = MXK7_ERROR_STALE_FEEDBACK,
    timeout = MXK7_ERROR_TIMEOUT,
    gripper_fault = MXK7_ERROR_GRIPPER_FAULT,
    not_supported = MXK7_ERROR_NOT_SUPPORTED,
};

// The kind of a failure text of the library.
inline error_kind kind_of(const std::string& text) {
    return static_cast<error_kind>(mxk7_error_kind(text.c_str()));
}

// The newest feedback of a gripper (mxk7_status).
struct Status {
    int command = 0;      // command code being executed: 0xA0, 0xA1 or 0xAA
    int fault = 0;        // 0 = no fault, 1..255 = the gripper's fault code
    int position = 0;     // raw 0..4095 (0 open, 4095 closed)
    int target = 0;       // raw 0..4095
    int speed = 0;        // -2048..2047, gripper units
    int current = 0;      // mA
    int load = 0;         // per mille
    int voltage = 0;      // 0.1 V
    int temperature = 0;  // degrees Celsius
    bool moving = false;

    static Status from(const mxk7_status& s) {
        return {s.command, s.fault, s.position, s.target,      s.speed,
                s.current, s.load,  s.voltage,  s.temperature, s.moving != 0};
    }
    bool operator==(const Status&) const = default;
};

// What every exception of this layer carries besides its text.
class Failure {
  public:
    virtual ~Failure() = default;
    error_kind kind() const noexcept { return kind_; }
    // The last status the Gripper saw before the failure; empty when there was none.
    const std::optional<Status>& status() const noexcept { return status_; }

  protected:
    Failure(error_kind kind, std::optional<Status> status) : kind_(kind), status_(status) {}

  private:
    error_kind kind_;
    std::optional<Status> status_;
};

// A bad argument, or a closed Gripper ("Invalid device handle"); nothing was done.
class InvalidArgument : public std::invalid_argument, public Failure {
  public:
    InvalidArgument(const std::string& text, std::optional<Status> status = {})
        : std::invalid_argument(text), Failure(error_kind::invalid_argument, status) {}
};

// Every other failure; its own class where a program handles the kind in its own way.
class Error : public std::runtime_error, public Failure {
  public:
    Error(const std::string& text, error_kind kind, std::optional<Status> status = {})
        : std::runtime_error(text), Failure(kind, status) {}
};

// The gripper could not be opened (also by reconnect), or the capture library or the
// adapter needed for that is missing; kind() tells which step failed.
class OpenError : public Error {
    using Error::Error;
};

// The handle has failed for good (a text ending in "close and reconnect"): close it, or
// reconnect().
class ConnectionLost : public Error {
    using Error::Error;
};

// The newest feedback is older than 250 ms; transient, nothing was sent.
class StaleFeedback : public Error {
    using Error::Error;
};

// A wait ran out; the jaw was stopped first (or nothing was sent).
class Timeout : public Error {
    using Error::Error;
};

// The gripper reported a fault during a grip or move_to; code() holds it.
class GripperFault : public Error {
  public:
    using Error::Error;
    int code() const noexcept { return status() ? status()->fault : 0; }
};

// The operation is not available for this gripper.
class NotSupported : public Error {
    using Error::Error;
};

namespace detail {

// The library's text for a handle that is not open: what a closed Gripper throws.
inline constexpr char closed_text[] = "Invalid device handle";

[[noreturn]] inline void raise(const std::string& text, std::optional<Status> status = {}) {
    switch (kind_of(text)) {
        case error_kind::invalid_argument:
            throw InvalidArgument(text, status);
        case error_kind::open_capture:
        case error_kind::open_adapter:
        case error_kind::open_slave:
        case error_kind::open_identity:
        case error_kind::open_activation:
            throw OpenError(text, kind_of(text), status);
        case error_kind::connection_lost:
            throw ConnectionLost(text, error_kind::connection_lost, status);
        case error_kind::stale_feedback:
            throw StaleFeedback(text, error_kind::stale_feedback, status);
        case error_kind::timeout:
            throw Timeout(text, error_kind::timeout, status);
        case error_kind::gripper_fault:
            throw GripperFault(text, error_kind::gripper_fault, status);
        case error_kind::not_supported:
            throw NotSupported(text, error_kind::not_supported, status);
        default:
            throw Error(text, kind_of(text), status);
    }
}

// A caller's error buffer.
struct ErrorBuffer {
    char text[MXK7_ERROR_SIZE] = {};
    operator char*() noexcept { return text; }
};

// Whole milliseconds of a time-out, rounded up; -1 (which the library refuses with its
// own text) for one that a C int cannot hold.
template <class Rep, class Period>
int timeout_ms(std::chrono::duration<Rep, Period> timeout) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
    return ms > INT_MAX ? -1 : static_cast<int>(ms);
}

}  // namespace detail

// The library's ranges of arguments and its fixed times (mxk7_get_limits).
struct Limits {
    int max_position;
    int max_speed;
    int min_grip_speed;
    int max_torque;
    int max_station;
    int max_contact_load;
    double full_scale_degrees;
    std::chrono::milliseconds stale_feedback;
    std::chrono::milliseconds open_timeout;
    std::chrono::milliseconds echo_timeout;
};

inline Limits limits() {
    mxk7_limits c{};
    c.size = sizeof c;
    detail::ErrorBuffer error;
    if (mxk7_get_limits(&c, error) != 0) {
        detail::raise(error.text);
    }
    return {c.max_position,
            c.max_speed,
            c.min_grip_speed,
            c.max_torque,
            c.max_station,
            c.max_contact_load,
            c.full_scale_degrees,
            std::chrono::milliseconds(c.stale_feedback_ms),
            std::chrono::milliseconds(c.open_timeout_ms),
            std::chrono::milliseconds(c.echo_timeout_ms)};
}

// Closing angle in degrees of a raw position 0..4095; empty outside that range.
inline std::optional<double> angle(int raw) {
    const double degrees = mxk7_angle(raw);
    return degrees == degrees ? std::optional<double>(degrees) : std::nullopt;
}

// Raw position of a closing angle of 0..37.24225668350351 degrees; empty outside.
inline std::optional<int> position(double degrees) {
    const int raw = mxk7_position(degrees);
    return raw >= 0 ? std::optional<int>(raw) : std::nullopt;
}

struct Adapter {
    std::string name;         // for Options::adapter
    std::string description;  // may be empty
};

// The capture adapters, in the capture library's order; throws OpenError when the capture
// library cannot be loaded.
inline std::vector<Adapter> adapters() {
    std::vector<Adapter> found;
    detail::ErrorBuffer error;
    const auto collect = [](const char* name, const char* description, void* user) {
        static_cast<std::vector<Adapter>*>(user)->push_back({name, description});
    };
    if (mxk7_list_adapters(collect, &found, error) != 0) {
        detail::raise(error.text);
    }
    return found;
}

// How a grip ended (MXK7_GRIP_...).
enum class grip_outcome : int {
    holding = MXK7_GRIP_HOLDING,        // settled in contact inside the part's window
    no_part = MXK7_GRIP_NO_PART,        // settled at the target without contact
    wrong_part = MXK7_GRIP_WRONG_PART,  // settled in contact outside the window
    stopped = MXK7_GRIP_STOPPED,        // stopped short without contact, or replaced
};

// The verdict of Gripper::grip; true only while holding.
struct GripResult {
    grip_outcome outcome;
    int position;   // rest position at the verdict, raw
    int load;       // load at the verdict, per mille
    Status status;  // the feedback the verdict was made on
    std::chrono::milliseconds elapsed;
    explicit operator bool() const noexcept { return outcome == grip_outcome::holding; }
};

// The end of a move_to: at most one of arrived (settled at the target, "no_part") and
// held (pressing on an object short of it, "holding"); neither when it stopped short or
// was replaced.
struct Motion {
    bool arrived;
    bool held;
    Status status;
    std::chrono::milliseconds elapsed;
};

// A grip's arguments (see mxk7_grip); designated initializers name what differs.
struct Grip {
    int target = 4095;                          // raw 0..4095, beyond the part
    int speed = 500;                            // 1..5000, 0.001 of the stroke per second
    std::optional<int> torque{};                // 0..100 %, empty: the gripper's own setting
    std::optional<std::pair<int, int>> part{};  // rest positions of the right part; any
    std::chrono::milliseconds timeout = std::chrono::seconds(15);
};

// The settings of the grip judgement (mxk7_grip_settings): read them with
// Gripper::grip_settings(), change a field, hand them to set_grip_settings().
struct GripSettings {
    int contact_load;
    int release_load;
    int slip_distance;
    int no_contact_ms;
};

// Which gripper to open.
struct Options {
    std::string adapter{};          // capture adapter of a physical gripper (see adapters())
    int station = 0;                // its position on the EtherCAT line, 0..65534
    std::optional<bool> dry_run{};  // empty: simulated when no adapter is named
    int master = 0;                 // index of the master, >= 0 (otherwise unused)
};

// One MX-K7, open from construction until close() or destruction. Move-only; a
// moved-from Gripper is closed.
class Gripper {
  public:
    // Opens the gripper (at most about 8 s). Throws InvalidArgument for a bad argument,
    // OpenError with the library's text otherwise.
    explicit Gripper(Options options = {}) : state_(std::make_unique<State>()) {
        state_->options = std::move(options);
        state_->handle = open(*state_);
    }

    ~Gripper() { close(); }
    Gripper(Gripper&&) noexcept = default;
    Gripper& operator=(Gripper&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Gripper(const Gripper&) = delete;
    Gripper& operator=(const Gripper&) = delete;

    // Stops the cycle thread, takes a physical gripper out of operation and frees the
    // handle. A grip or move_to in progress on another thread ends at once, outcome
    // stopped (the jaw is stopped first); other calls in progress are waited for (each
    // at most about 2 s). Idempotent.
    void close() noexcept {
        if (!state_) {
            return;
        }
        std::unique_lock<std::mutex> lock(state_->mutex);
        mxk7_device* handle = std::exchange(state_->handle, nullptr);
        while (state_->calls > 0) {
            const bool motions = state_->motions > 0;
            lock.unlock();
            if (handle != nullptr && motions) {
                // Repeated until the motion has ended: one queued behind it, or one that
                // had not placed its command yet, is stopped in its turn.
                mxk7_stop(handle, nullptr);
            }
            lock.lock();
            state_->idle.wait_for(lock, std::chrono::milliseconds(50),
                                  [this] { return state_->calls == 0; });
        }
        lock.unlock();
        if (handle != nullptr) {
            mxk7_close(handle);
        }
    }

    // Closes (as close() does) and opens the gripper again with the same options, as
    // after ConnectionLost. Throws like the constructor; may then be called again. Calls
    // from other threads meanwhile throw InvalidArgument or use the new handle.
    void reconnect() {
        if (!state_) {
            throw InvalidArgument(detail::closed_text);
        }
        std::lock_guard<std::mutex> one_at_a_time(state_->reconnecting);
        close();
        mxk7_device* handle = open(*state_);
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->handle = handle;
    }

    bool is_open() const {
        if (!state_) {
            return false;
        }
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->handle != nullptr;
    }

    // The identity strings (either may be empty); readable also after close().
    std::string serial() const { return identity().first; }
    std::string version() const { return identity().second; }

    // The period at which the library refreshes the status: 1 ms simulated, 10 ms
    // EtherCAT.
    std::chrono::microseconds cycle() const {
        Use use(*this);
        detail::ErrorBuffer error;
        const int period = mxk7_cycle_period_us(use.handle, error);
        if (period <= 0) {
            fail(error);
        }
        return std::chrono::microseconds(period);
    }

    // The newest status; does not wait for the bus. Throws StaleFeedback (transient) or
    // ConnectionLost.
    Status read() {
        Use use(*this);
        mxk7_status c{};
        detail::ErrorBuffer error;
        if (mxk7_read(use.handle, &c, error) != 0) {
            fail(error);
        }
        return seen(Status::from(c));
    }

    // Commands a move and returns once the gripper echoes it (at most about 2 s); the
    // jaw is then on its way. speed 0..5000; torque 0..100 %, empty: the gripper's own.
    void move(int position, int speed = 1000, std::optional<int> torque = {}) {
        Use use(*this);
        detail::ErrorBuffer error;
        if (mxk7_move(use.handle, position, speed, torque.value_or(-1), error) != 0) {
            fail(error);
        }
    }

    // Moves and waits until the library has judged how the move ended (as a grip with
    // any part). Throws GripperFault on a fault, Timeout when no end came in time (the
    // jaw stopped).
    template <class Rep = long long, class Period = std::milli>
    Motion move_to(int position, int speed = 1000, std::optional<int> torque = {},
                   std::chrono::duration<Rep, Period> timeout = std::chrono::seconds(15)) {
        const GripResult end = grip({position, speed, torque, std::nullopt,
                                     std::chrono::ceil<std::chrono::milliseconds>(timeout)});
        return {end.outcome == grip_outcome::no_part, end.outcome == grip_outcome::holding,
                end.status, end.elapsed};
    }

    // Grips towards grip.target and returns the library's verdict. Throws GripperFault on
    // a fault (code() holds it), Timeout when no verdict came in time (the jaw stopped).
    GripResult grip(const Grip& how = {}) {
        Use use(*this, true);
        mxk7_grip_result c{};
        c.size = sizeof c;
        detail::ErrorBuffer error;
        const auto [low, high] = how.part.value_or(std::pair<int, int>(-1, -1));
        const int rc = mxk7_grip(use.handle, how.target, how.speed, how.torque.value_or(-1), low,
                                 high, detail::timeout_ms(how.timeout), &c, error);
        if (rc != 0 && kind_of(error.text) == error_kind::invalid_argument) {
            fail(error);  // refused before any feedback was looked at
        }
        // Otherwise the record describes the newest feedback the grip saw.
        const Status status = seen(Status::from(c.status));
        if (rc != 0) {
            fail(error);
        }
        return {static_cast<grip_outcome>(c.outcome), c.position, c.load, status,
                std::chrono::milliseconds(c.elapsed_ms)};
    }

    // Whether the part of the last grip that ended holding is still held. Does not block.
    bool holding() {
        Use use(*this);
        detail::ErrorBuffer error;
        const int held = mxk7_holding(use.handle, error);
        if (held < 0) {
            fail(error);
        }
        return held == 1;
    }

    // Stops the jaw where it stands; a grip or move_to waiting in another thread then
    // ends stopped.
    void stop() {
        Use use(*this);
        detail::ErrorBuffer error;
        if (mxk7_stop(use.handle, error) != 0) {
            fail(error);
        }
    }

    GripSettings grip_settings() {
        Use use(*this);
        mxk7_grip_settings c{};
        c.size = sizeof c;
        detail::ErrorBuffer error;
        if (mxk7_get_grip_settings(use.handle, &c, error) != 0) {
            fail(error);
        }
        return {c.contact_load, c.release_load, c.slip_distance, c.no_contact_ms};
    }

    void set_grip_settings(const GripSettings& settings) {
        Use use(*this);
        mxk7_grip_settings c{sizeof c, settings.contact_load, settings.release_load,
                             settings.slip_distance, settings.no_contact_ms};
        detail::ErrorBuffer error;
        if (mxk7_set_grip_settings(use.handle, &c, error) != 0) {
            fail(error);
        }
    }

  private:
    // Everything behind one pointer, so that a Gripper moves without moving a mutex.
    struct State {
        Options options;
        mutable std::mutex mutex;  // guards what follows
        std::condition_variable idle;
        mxk7_device* handle = nullptr;
        int calls = 0;    // calls running on handle
        int motions = 0;  // those of them that wait for the jaw (grips, move_to)
        std::optional<Status> last;
        std::string serial;
        std::string version;
        std::mutex reconnecting;
    };

    // One call on the handle: counted, so that close() waits for it (or stops it).
    struct Use {
        explicit Use(const Gripper& gripper, bool waits_for_jaw = false)
            : state(gripper.state_.get()), motion(waits_for_jaw) {
            if (state == nullptr) {
                throw InvalidArgument(detail::closed_text);
            }
            std::lock_guard<std::mutex> lock(state->mutex);
            if (state->handle == nullptr) {
                throw InvalidArgument(detail::closed_text, state->last);
            }
            handle = state->handle;
            ++state->calls;
            state->motions += motion ? 1 : 0;
        }
        ~Use() {
            std::lock_guard<std::mutex> lock(state->mutex);
            --state->calls;
            state->motions -= motion ? 1 : 0;
            state->idle.notify_all();
        }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

        State* state;
        bool motion;
        mxk7_device* handle = nullptr;
    };

    static mxk7_device* open(State& state) {
        const Options& o = state.options;
        const bool dry_run = o.dry_run.value_or(o.adapter.empty());
        detail::ErrorBuffer error;
        mxk7_device* handle = mxk7_open(o.master, o.station, o.adapter.c_str(), dry_run, error);
        if (handle == nullptr) {
            // Every failure of an open is an OpenError, but for a bad argument.
            const std::string text = error.text;
            if (kind_of(text) == error_kind::invalid_argument) {
                throw InvalidArgument(text);
            }
            throw OpenError(text, kind_of(text));
        }
        char serial[MXK7_INFO_SIZE] = {};
        char version[MXK7_INFO_SIZE] = {};
        mxk7_info(handle, serial, version);
        std::lock_guard<std::mutex> lock(state.mutex);
        state.serial = serial;
        state.version = version;
        state.last.reset();
        return handle;
    }

    std::pair<std::string, std::string> identity() const {
        if (!state_) {
            return {};
        }
        std::lock_guard<std::mutex> lock(state_->mutex);
        return {state_->serial, state_->version};
    }

    Status seen(const Status& status) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->last = status;
        return status;
    }

    [[noreturn]] void fail(const detail::ErrorBuffer& error) const {
        std::optional<Status> last;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            last = state_->last;
        }
        detail::raise(error.text, last);
    }

    std::unique_ptr<State> state_;
};

}  // namespace mxk7::cpp

#endif /* MXK7_HPP */
