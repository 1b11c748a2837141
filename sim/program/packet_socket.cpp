/*
 * Receives and sends raw EtherCAT frames on one interface through a Linux packet socket. The
 * constructor binds by interface index and asks for promiscuous reception; receive and send then
 * work without blocking. interface_up needs no instance, so a caller can test a name before
 * constructing.
 */
#include "packet_socket.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace sim {

namespace {

constexpr std::uint16_t ethertype_ethercat = 0x88A4;

// Reads errno, so nothing that may change it should run between the failed call and this one.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

PacketSocket::PacketSocket(const std::string& interface) {
    interface_index_ = static_cast<int>(if_nametoindex(interface.c_str()));
    if (interface_index_ == 0) {
        fail("no interface \"" + interface + "\"");
    }
    fd_ = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ethertype_ethercat));
    if (fd_ < 0) {
        fail("cannot open a packet socket");
    }
    // Our own replies must never come back to us as requests.
    int one = 1;
    // The result is not checked: on a kernel without this option, receive still skips outgoing
    // frames by their packet type.
    setsockopt(fd_, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one);

    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ethertype_ethercat);
    address.sll_ifindex = interface_index_;
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // The destructor does not run when a constructor throws, so the socket is closed by hand,
        // and errno is kept across close for the message.
        const int saved = errno;
        close(fd_);
        errno = saved;
        fail("cannot bind to \"" + interface + "\"");
    }
    // Slaves process every EtherCAT frame, whatever its destination address.
    packet_mreq membership{};
    membership.mr_ifindex = interface_index_;
    membership.mr_type = PACKET_MR_PROMISC;
    setsockopt(fd_, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &membership, sizeof membership);
}

// The length test leaves room for the terminating zero in the zeroed ifr_name: with IFNAMSIZ at
// 16, 15 characters fit and 16 are refused.
bool PacketSocket::interface_up(const std::string& interface) {
    if (interface.size() >= IFNAMSIZ) {
        return false;
    }
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        return false;
    }
    ifreq request{};
    std::memcpy(request.ifr_name, interface.c_str(), interface.size());
    const bool up = ioctl(probe, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_UP) != 0;
    close(probe);
    return up;
}

PacketSocket::~PacketSocket() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

long PacketSocket::receive(std::uint8_t* buffer, std::size_t capacity) {
    sockaddr_ll from{};
    socklen_t from_length = sizeof from;
    // MSG_TRUNC returns the frame's real length even when it was cut: 70000 bytes into a
    // 65536-byte buffer gives 70000, which the check below turns into 0.
    const ssize_t length = recvfrom(fd_, buffer, capacity, MSG_DONTWAIT | MSG_TRUNC,
                                    reinterpret_cast<sockaddr*>(&from), &from_length);
    if (length < 0) {
        return -1;
    }
    if (from.sll_pkttype == PACKET_OUTGOING || static_cast<std::size_t>(length) > capacity) {
        return 0;
    }
    return static_cast<long>(length);
}

void PacketSocket::send(const std::uint8_t* frame, std::size_t length) {
    // A lost reply is what a master must cope with anyway: no retry.
    (void)::send(fd_, frame, length, MSG_DONTWAIT);
}

}  // namespace sim
