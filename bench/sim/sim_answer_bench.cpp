// How fast the simulator answers: the core's own processing time per frame, and the round
// trip of one datagram over a veth pair through mxk7_slave_sim (the time a master waits).
// Prints figures. The veth part runs inside tools/sim_netns.sh, which names the master's
// end in MXK7_IFACE:
//   sudo tools/sim_netns.sh -- build/mxk7_sim_bench [COUNT]
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "segment.h"
#include "wire.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr std::uint16_t ethercat_type = 0x88A4;
// The EtherCAT command codes: APWR addresses a slave by its position in the segment, FPRD by the
// station address it was given, so an APWR has to assign that address first.
constexpr std::uint8_t apwr = 2;
constexpr std::uint8_t fprd = 4;
constexpr std::uint16_t station = 0x1001;
constexpr std::uint16_t station_address = 0x0010;
constexpr std::uint16_t al_status = 0x0130;

struct Figures {
    double p50 = 0;
    double p99 = 0;
    double max = 0;
};

// Sorts its own copy; no samples give all zeros. The index is cut down, not interpolated: 20000
// samples at 0.99 give 0.99 * 19999 = 19799.01, so element 19799.
Figures figures(std::vector<double> samples) {
    if (samples.empty()) {
        return {};
    }
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double fraction) {
        return samples[static_cast<std::size_t>(fraction *
                                                static_cast<double>(samples.size() - 1))];
    };
    return Figures{at(0.50), at(0.99), samples.back()};
}

// One frame with one datagram: Ethernet header (broadcast), EtherCAT header, datagram
// header, data, working counter, padded to the shortest Ethernet frame.
std::vector<std::uint8_t> frame(std::uint8_t command, std::uint8_t index, std::uint16_t adp,
                                std::uint16_t ado, const std::vector<std::uint8_t>& data) {
    // 10 bytes of datagram header and 2 of working counter around the data: 14 for a two-byte
    // register.
    const std::size_t datagram_length = 10 + data.size() + 2;
    // The 16 bytes in front are the Ethernet header (14) and the EtherCAT header (2). Two bytes of
    // data need 30 and are padded to 60; the frame grows only with more than 32 bytes of data.
    std::vector<std::uint8_t> bytes(std::max<std::size_t>(60, 16 + datagram_length), 0);
    std::fill(bytes.begin(), bytes.begin() + 6, 0xFF);
    bytes[6] = 0x02;  // locally administered source; the slaves mark byte 6 on the way back
    bytes[12] = ethercat_type >> 8;
    bytes[13] = ethercat_type & 0xFF;
    // The length sits in the low bits and the type, 1 for datagrams, in the top four: 14 becomes
    // 0x100E.
    wire::put_u16(bytes.data(), 14, static_cast<std::uint16_t>(datagram_length | 0x1000));
    bytes[16] = command;
    bytes[17] = index;
    // The meaning depends on the command: a position for APWR, a station address for FPRD. The
    // register offset follows in the next field.
    wire::put_u16(bytes.data(), 18, adp);
    wire::put_u16(bytes.data(), 20, ado);
    wire::put_u16(bytes.data(), 22, static_cast<std::uint16_t>(data.size()));
    // The data starts at 14 + 2 + 10 = 26. The working counter behind it keeps the zero from the
    // vector's construction, so the value in a reply comes from the slaves.
    std::copy(data.begin(), data.end(), bytes.begin() + 26);
    return bytes;
}

// Position 0 is the first slave of the segment. The address goes out low byte first, 0x01 then
// 0x10.
std::vector<std::uint8_t> assign_station() {
    return frame(apwr, 0, 0, station_address, {station & 0xFF, station >> 8});
}

// The two zero bytes are the room that the slave fills with the register's value.
std::vector<std::uint8_t> read_al_status(std::uint8_t index) {
    return frame(fprd, index, station, al_status, {0, 0});
}

// The working counter of a one-datagram reply with data_length bytes of data.
std::uint16_t working_counter(const std::uint8_t* reply, std::size_t data_length) {
    // With two bytes of data the counter is at offset 28, right behind them.
    return wire::get_u16(reply, 26 + data_length);
}

// The AL status read, each through Segment::process in-process, the gripper in INIT.
void core_figures(int frames) {
    sim::Segment segment(sim::SegmentConfig{});
    std::vector<std::uint8_t> reply(2048);
    std::uint64_t now_us = 0;
    const std::vector<std::uint8_t> assign = assign_station();
    // Must precede the reads, which are addressed to the station assigned here. The result is not
    // looked at; had the assignment failed, the reads would show up as unanswered.
    segment.process(assign.data(), assign.size(), reply.data(), reply.size(), now_us);
    const std::vector<std::uint8_t> status = read_al_status(1);
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(frames));
    int unanswered = 0;
    for (int i = 0; i < frames; ++i) {
        const auto start = clock_type::now();
        const std::size_t n =
            segment.process(status.data(), status.size(), reply.data(), reply.size(), now_us);
        // Every frame gives a sample, answered or not, unlike in the veth part, where lost trips
        // are left out.
        samples.push_back(
            std::chrono::duration<double, std::micro>(clock_type::now() - start).count());
        // The length comes first, since with no reply the buffer would still hold the bytes of an
        // earlier one.
        if (n == 0 || working_counter(reply.data(), 2) != 1) {
            ++unanswered;
        }
        // The segment's time is handed in by the caller and moves 10 us a frame whatever the real
        // clock does: 20000 frames make 200 ms of simulated time.
        now_us += 10;
    }
    const Figures f = figures(samples);
    std::printf(
        "core: Segment::process of an AL status read (INIT): p50 %.2f us, p99 %.2f us, max "
        "%.2f us (%d frames, %d unanswered)\n",
        f.p50, f.p99, f.max, frames, unanswered);
}

// A packet socket on the master's end; replies are frames that passed the slaves (source
// marked) with the index of the request.
class PacketSocket {
  public:
    explicit PacketSocket(const char* interface) {
        fd_ = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ethercat_type));
        sockaddr_ll address{};
        address.sll_family = AF_PACKET;
        address.sll_protocol = htons(ethercat_type);
        address.sll_ifindex = static_cast<int>(if_nametoindex(interface));
        // An unknown interface name gives index 0, which bind would accept as every interface, so
        // it is refused here. On either failure the descriptor is closed and set to -1, which
        // usable() reports and the destructor skips.
        if (fd_ >= 0 &&
            (address.sll_ifindex == 0 ||
             bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~PacketSocket() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    // The object owns its descriptor; a copy would close it a second time.
    PacketSocket(const PacketSocket&) = delete;
    PacketSocket& operator=(const PacketSocket&) = delete;

    bool usable() const { return fd_ >= 0; }

    // Sends the frame and waits at most timeout_ms for its reply; its working counter, or
    // -1 when none came.
    int exchange(const std::vector<std::uint8_t>& request, std::size_t data_length,
                 int timeout_ms) {
        if (::send(fd_, request.data(), request.size(), 0) !=
            static_cast<ssize_t>(request.size())) {
            return -1;
        }
        // One deadline for the whole exchange: frames that do not match use up the time and cannot
        // extend the wait.
        const auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            // Cut down to whole milliseconds, so the wait gives up once less than 1 ms is left, a
            // little before the deadline.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now())
                    .count();
            if (left <= 0) {
                return -1;
            }
            pollfd watched{fd_, POLLIN, 0};
            // Time-outs and interrupted calls both go round again, and the deadline test above
            // ends the loop.
            if (poll(&watched, 1, static_cast<int>(left)) <= 0) {
                continue;
            }
            sockaddr_ll from{};
            socklen_t from_length = sizeof from;
            const ssize_t n = recvfrom(fd_, reply_, sizeof reply_, 0,
                                       reinterpret_cast<sockaddr*>(&from), &from_length);
            // 28 is all the headers plus the working counter, so two bytes of data need at least
            // 30. The cast keeps the comparison signed, so that the -1 of a failed receive counts
            // as too short and the bytes are not examined. Comparing byte 17 drops replies to
            // requests with another index.
            if (n < static_cast<ssize_t>(28 + data_length) || from.sll_pkttype == PACKET_OUTGOING ||
                (reply_[6] & 0x02) == 0 || reply_[17] != request[17]) {
                continue;
            }
            return working_counter(reply_, data_length);
        }
    }

  private:
    int fd_ = -1;
    std::uint8_t reply_[2048] = {};
};

// The result becomes the program's exit status: 0 when the part is skipped or every trip was
// answered, 1 when the simulator is silent or a trip was lost.
int veth_figures(int round_trips) {
    const char* interface = std::getenv("MXK7_IFACE");
    if (interface == nullptr) {
        std::printf("veth: skipped: run it inside tools/sim_netns.sh (needs root)\n");
        return 0;
    }
    PacketSocket master(interface);
    if (!master.usable()) {
        std::printf("veth: skipped: cannot open a packet socket on %s\n", interface);
        return 0;
    }
    // Waits up to a second and expects a working counter of exactly 1, so that one slave has taken
    // the address that the reads below use.
    if (master.exchange(assign_station(), 2, 1000) != 1) {
        std::printf("veth: the simulator does not answer on %s\n", interface);
        return 1;
    }
    // Built in advance, so that making a frame is not part of the measured time. The indexes 0 to
    // 15 are used in turn, which tells a late reply to the previous request from the current one.
    std::vector<std::vector<std::uint8_t>> requests;
    for (int index = 0; index < 16; ++index) {
        requests.push_back(read_al_status(static_cast<std::uint8_t>(index)));
    }
    for (int i = 0; i < 200; ++i) {  // warm-up
        master.exchange(requests[static_cast<std::size_t>(i % 16)], 2, 1000);
    }
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(round_trips));
    int lost = 0;
    for (int i = 0; i < round_trips; ++i) {
        const auto start = clock_type::now();
        const int wkc = master.exchange(requests[static_cast<std::size_t>(i % 16)], 2, 1000);
        const double us =
            std::chrono::duration<double, std::micro>(clock_type::now() - start).count();
        // Covers both no reply in time (-1) and a frame that came back without being handled (0).
        // Neither adds a sample, so the percentiles describe answered trips only.
        if (wkc != 1) {
            ++lost;
            continue;
        }
        samples.push_back(us);
    }
    const Figures f = figures(samples);
    std::printf(
        "veth: FPRD round trip through mxk7_slave_sim: p50 %.1f us, p99 %.1f us, max %.1f us"
        " (%zu answered, %d lost)\n",
        f.p50, f.p99, f.max, samples.size(), lost);
    std::printf("      (the master's datagram time-outs are 2000 us and more)\n");
    return lost == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // At least 100, also when the argument is not a number, for which atoi gives 0. The same count
    // serves as frames for the core and as round trips on the veth pair.
    const int count = argc > 1 ? std::max(100, std::atoi(argv[1])) : 20000;
    core_figures(count);
    return veth_figures(count);
}
