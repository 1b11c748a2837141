/*
 * Takes text commands from a named pipe and turns each line into a call on the segment. The
 * constructor makes and opens the pipe, take_commands gathers bytes in pending_ and cuts them into
 * lines, and run_control_command parses one line and acts. A refused line travels back as an
 * exception and ends as a message on standard error, so the serving loop goes on.
 */
#include "control_pipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace sim {

namespace {

// Reads into a signed type so that a minus sign is seen and refused instead of wrapping to a huge
// position. The second read catches leftovers: "break 2 3" and "break 2x" both throw. Whether the
// segment has such a position is not checked here.
std::size_t position_of(std::istringstream& words, const std::string& command) {
    long long position = -1;
    std::string rest;
    if (!(words >> position) || position < 0 || (words >> rest)) {
        throw std::invalid_argument(command + " needs one position");
    }
    return static_cast<std::size_t>(position);
}

}  // namespace

ControlPipe::ControlPipe(const std::string& path) {
    // A pipe left by an earlier run is used again, so EEXIST is no failure. Mode 0600 lets only
    // the owner write commands.
    if (mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) {
        throw std::runtime_error("cannot make the control pipe " + path + ": " +
                                 std::strerror(errno));
    }
    // Open for reading and writing: the pipe then never reports a hang-up when a writer
    // closes it, and the next writer's open does not wait.
    fd_ = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        throw std::runtime_error("cannot open the control pipe " + path + ": " +
                                 std::strerror(errno));
    }
}

ControlPipe::~ControlPipe() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

void ControlPipe::take_commands(Segment& segment, std::uint64_t now_us) {
    char buffer[512];
    for (;;) {
        // The descriptor is non-blocking, so this loop drains the pipe and ends with an error
        // return once nothing is waiting.
        const ssize_t got = read(fd_, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
    // A line that never ends must not grow without bound.
    if (pending_.size() > 4096 && pending_.find('\n') == std::string::npos) {
        pending_.clear();
    }
    std::size_t end = 0;
    // Text after the last newline stays for the next call: "break 1\njo" runs the break now and
    // keeps "jo" until the rest arrives.
    while ((end = pending_.find('\n')) != std::string::npos) {
        const std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        if (line.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        }
        // Caught for each line, so one refused command does not drop those queued behind it.
        try {
            const std::string done = run_control_command(line, segment, now_us);
            std::fprintf(stderr, "mxk7_slave_sim: %s\n", done.c_str());
        } catch (const std::exception& error) {
            std::fprintf(stderr, "mxk7_slave_sim: control: \"%s\" refused: %s\n", line.c_str(),
                         error.what());
        }
        std::fflush(stderr);
    }
}

// Arguments are checked before the segment is touched, so a line refused for its syntax changes
// nothing.
std::string run_control_command(const std::string& line, Segment& segment, std::uint64_t now_us) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "join") {
        std::string rest;
        if (words >> rest) {
            throw std::invalid_argument("join takes nothing more");
        }
        segment.join(now_us);
        return "line joined";
    }
    if (command == "break") {
        const std::size_t position = position_of(words, command);
        segment.break_after(position, now_us);
        return "line broken after position " + std::to_string(position);
    }
    if (command == "power-cycle") {
        const std::size_t position = position_of(words, command);
        segment.power_cycle(now_us, position);
        return "power cycle at position " + std::to_string(position);
    }
    if (command == "remove-part") {
        const std::size_t position = position_of(words, command);
        segment.remove_part(now_us, position);
        return "part removed at position " + std::to_string(position);
    }
    throw std::invalid_argument("unknown command (break P, join, power-cycle P, remove-part P)");
}

}  // namespace sim
