// mxk7_slave_sim: serves the simulated segment on a network interface until SIGTERM or
// SIGINT, then writes its report. SIGUSR1 power-cycles the gripper, SIGUSR2 takes the
// object out of its jaw; --control names a pipe for commands on the line (control_pipe.h).
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "control_pipe.h"
#include "core/options.h"
#include "core/part_options.h"
#include "packet_socket.h"
#include "segment.h"

namespace {

std::uint64_t monotonic_us() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

// The report appears whole or not at all.
bool write_report(const std::string& path, const sim::Segment& segment) {
    const std::string partial = path + ".partial";
    {
        std::ofstream out(partial, std::ios::trunc);
        for (const auto& [key, value] : segment.report()) {
            out << key << '=' << value << '\n';
        }
        if (!out.flush()) {
            return false;
        }
    }
    return std::rename(partial.c_str(), path.c_str()) == 0;
}

// A signalfd for the stop signals and the two triggers: the loop waits on it
// together with the socket.
int watch_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGUSR2);
    if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) {
        return -1;
    }
    return signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

// Takes the signals that arrived; true when one of them asks to stop.
bool take_signals(int signals, sim::Segment& segment) {
    bool stop = false;
    signalfd_siginfo info{};
    while (read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == SIGUSR1) {
            segment.power_cycle(monotonic_us());
            std::fprintf(stderr, "mxk7_slave_sim: power cycle\n");
            std::fflush(stderr);
        } else if (info.ssi_signo == SIGUSR2) {
            segment.remove_part(monotonic_us());
            std::fprintf(stderr, "mxk7_slave_sim: part removed\n");
            std::fflush(stderr);
        } else {
            stop = true;
        }
    }
    return stop;
}

// While the interface is away, how often to look whether it is back.
constexpr int interface_poll_ms = 10;

int serve(const sim::ProgramOptions& options) {
    const int signals = watch_signals();
    if (signals < 0) {
        std::fprintf(stderr, "mxk7_slave_sim: cannot watch for signals: %s\n",
                     std::strerror(errno));
        return 1;
    }
    sim::Segment segment(options.segment);
    std::optional<sim::ControlPipe> control;
    if (!options.control_path.empty()) {
        control.emplace(options.control_path);
    }
    std::optional<sim::PacketSocket> socket(std::in_place, options.interface);
    std::vector<std::uint8_t> frame(65536);
    std::vector<std::uint8_t> reply(65536);
    std::fprintf(stderr, "mxk7_slave_sim ready\n");
    std::fflush(stderr);

    bool stopping = false;
    while (!stopping) {
        if (!socket && sim::PacketSocket::interface_up(options.interface)) {
            try {
                socket.emplace(options.interface);
                std::fprintf(stderr, "mxk7_slave_sim: serving %s again\n",
                             options.interface.c_str());
                std::fflush(stderr);
            } catch (const std::runtime_error&) {
                // Gone again before we could bind: keep looking.
            }
        }
        // Block until a frame or a signal arrives: a spinning peer would steal the core
        // that the busy-waiting master needs on a small machine.
        pollfd watched[3] = {{socket ? socket->fd() : -1, POLLIN, 0},
                             {signals, POLLIN, 0},
                             {control ? control->fd() : -1, POLLIN, 0}};
        if (poll(watched, 3, socket ? -1 : interface_poll_ms) < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::fprintf(stderr, "mxk7_slave_sim: poll failed: %s\n", std::strerror(errno));
            break;
        }
        if ((watched[1].revents & POLLIN) != 0) {
            stopping = take_signals(signals, segment);
        }
        if (control && (watched[2].revents & POLLIN) != 0) {
            control->take_commands(segment, monotonic_us());
        }
        if (!socket) {
            continue;
        }
        if ((watched[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            // The adapter was removed or taken down: the gripper does not notice, it just
            // hears nothing until a master is back.
            std::fprintf(stderr, "mxk7_slave_sim: the interface went away\n");
            std::fflush(stderr);
            socket.reset();
            continue;
        }
        for (;;) {
            const long length = socket->receive(frame.data(), frame.size());
            if (length < 0) {
                break;
            }
            if (length == 0) {
                continue;
            }
            const std::size_t answer =
                segment.process(frame.data(), static_cast<std::size_t>(length), reply.data(),
                                reply.size(), monotonic_us());
            if (answer > 0) {
                socket->send(reply.data(), answer);
            }
        }
    }
    close(signals);
    segment.advance(monotonic_us());
    if (!options.report_path.empty() && !write_report(options.report_path, segment)) {
        std::fprintf(stderr, "mxk7_slave_sim: cannot write the report to %s\n",
                     options.report_path.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    sim::ProgramOptions options;
    try {
        options = sim::parse_options(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "mxk7_slave_sim: %s\n", error.what());
        return 2;
    }
    if (options.help) {
        std::fputs(sim::usage_text(), stdout);
        std::fputs(sim::part_usage_text(), stdout);
        return 0;
    }
    try {
        return serve(options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "mxk7_slave_sim: %s\n", error.what());
        return 1;
    }
}
