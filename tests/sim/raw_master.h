// The hand-built master of the tests on a real link: frames go out through a raw packet
// socket and the reply with the same datagram index is awaited, bounded.
#pragma once

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "segment_driver.h"

namespace simtest {

// Carries the FrameMaster helpers over a real network interface, in real time. The constructor
// binds a packet socket, which the object owns until its destructor closes it. send() stamps a
// frame with the next index and blocks until the matching reply or the timeout, so one frame is
// outstanding at a time.
class RawMaster : public FrameMaster {
  public:
    explicit RawMaster(const std::string& interface, int timeout_ms = 100)
        : timeout_ms_(timeout_ms) {
        fd_ = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(0x88A4));
        if (fd_ < 0) {
            throw std::runtime_error("cannot open a packet socket");
        }
        sockaddr_ll address{};
        address.sll_family = AF_PACKET;
        address.sll_protocol = htons(0x88A4);
        address.sll_ifindex = static_cast<int>(if_nametoindex(interface.c_str()));
        // Index 0 means an unknown name, and binding to it would listen on every interface. A
        // constructor that throws gets no destructor call, so the socket is closed here.
        if (address.sll_ifindex == 0 ||
            bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(fd_);
            throw std::runtime_error("cannot bind to " + interface);
        }
    }
    ~RawMaster() override { close(fd_); }
    RawMaster(const RawMaster&) = delete;
    RawMaster& operator=(const RawMaster&) = delete;

    void wait_ms(std::uint64_t ms) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }

    std::optional<std::vector<Datagram>> send(const std::vector<Datagram>& datagrams) override {
        std::vector<std::uint8_t> frame = build_frame(datagrams);
        // The index runs 0 to 15 and wraps, which tells a late reply from the current one.
        index_ = static_cast<std::uint8_t>((index_ + 1) & 0x0F);
        // Byte 17 is the first datagram's index: 14 bytes Ethernet header, 2 bytes EtherCAT
        // header, 1 byte command.
        frame[17] = index_;
        if (::send(fd_, frame.data(), frame.size(), 0) != static_cast<ssize_t>(frame.size())) {
            return std::nullopt;
        }
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms_);
        std::vector<std::uint8_t> reply(2048);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            // The time left is worked out anew on each pass, so unrelated frames cannot stretch
            // the wait, and poll() gets no negative timeout, which would block forever.
            if (left <= 0) {
                return std::nullopt;
            }
            pollfd watched{fd_, POLLIN, 0};
            if (poll(&watched, 1, static_cast<int>(left)) <= 0) {
                continue;
            }
            sockaddr_ll from{};
            socklen_t from_length = sizeof from;
            const ssize_t n = recvfrom(fd_, reply.data(), reply.size(), 0,
                                       reinterpret_cast<sockaddr*>(&from), &from_length);
            // Only a frame that passed the slaves (source marked) with our index.
            if (n < 18 || from.sll_pkttype == PACKET_OUTGOING || (reply[6] & 0x02) == 0 ||
                reply[17] != index_) {
                continue;
            }
            reply.resize(static_cast<std::size_t>(n));
            return parse_frame(reply);
        }
    }

  private:
    int fd_ = -1;
    int timeout_ms_;
    std::uint8_t index_ = 0;
};

}  // namespace simtest
