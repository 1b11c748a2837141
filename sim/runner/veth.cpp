/*
 * Creates, deletes and configures network interfaces through three kernel interfaces: rtnetlink
 * messages to make and delete links, ioctl calls on an ordinary socket for the interface flags,
 * and a /proc file to turn IPv6 off. A netlink request is built in a fixed buffer whose header
 * length doubles as the write position, then sent and answered on a socket of its own. Errors come
 * back from it as errno values, which the calling functions turn into exceptions.
 */
#include "veth.h"

#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/veth.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace simrunner {

namespace {

[[noreturn]] void fail(const std::string& what, int error) {
    throw std::runtime_error(what + ": " + std::strerror(error));
}

// Owns one descriptor and closes it on scope exit. A negative value is accepted, so the result of
// socket() can be wrapped first and checked afterwards.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// One rtnetlink request with its attributes, built in place.
class LinkRequest {
  public:
    // NLM_F_ACK makes the kernel answer on success too, which send() relies on to return. The
    // zeroed ifinfomsg leaves the interface index 0, so the link is identified by its IFLA_IFNAME
    // attribute.
    LinkRequest(std::uint16_t type, std::uint16_t flags) {
        header()->nlmsg_len = NLMSG_LENGTH(0);
        header()->nlmsg_type = type;
        header()->nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | NLM_F_ACK | flags);
        header()->nlmsg_seq = 1;
        append(ifinfomsg{});
    }

    template <typename T>
    void append(const T& value) {
        put(&value, sizeof value);
    }

    // The length excludes the padding that put() adds: "veth" takes 5 bytes with its terminator,
    // so rta_len is 9 while the message grows by 12.
    void attribute(std::uint16_t type, const std::string& text) {
        rtattr* a = open(type);
        put(text.c_str(), text.size() + 1);
        a->rta_len = static_cast<std::uint16_t>(RTA_LENGTH(text.size() + 1));
    }

    // A nested attribute: open, add its contents, close.
    rtattr* open(std::uint16_t type) {
        // Taken before put() moves the end. The pointer stays valid while contents are added,
        // because the buffer never moves.
        auto* a = reinterpret_cast<rtattr*>(end());
        put(nullptr, sizeof(rtattr));
        a->rta_type = type;
        return a;
    }
    // Must follow the last of the contents, as the length runs from the attribute's header to the
    // current end of the message.
    void close(rtattr* a) {
        a->rta_len = static_cast<std::uint16_t>(end() - reinterpret_cast<unsigned char*>(a));
    }

    // Sends the request and returns the kernel's answer: 0 or an errno value.
    int send() {
        const FileDescriptor route(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
        if (route.get() < 0) {
            return errno;
        }
        if (::send(route.get(), buffer_, header()->nlmsg_len, 0) < 0) {
            return errno;
        }
        // An error reply may echo the request: 16 bytes of header, 4 of error code and at most 512
        // of request fit in 1024.
        alignas(nlmsghdr) unsigned char answer[1024];
        for (;;) {
            const ssize_t got = recv(route.get(), answer, sizeof answer, 0);
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return errno;
            }
            auto* reply = reinterpret_cast<nlmsghdr*>(answer);
            for (int left = static_cast<int>(got); NLMSG_OK(reply, left);
                 reply = NLMSG_NEXT(reply, left)) {
                if (reply->nlmsg_type == NLMSG_ERROR) {
                    // The kernel sends a negated errno, or 0 as the acknowledgement: -17 is
                    // returned as 17, EEXIST.
                    return -static_cast<const nlmsgerr*>(NLMSG_DATA(reply))->error;
                }
            }
        }
    }

  private:
    nlmsghdr* header() { return reinterpret_cast<nlmsghdr*>(buffer_); }
    unsigned char* end() { return buffer_ + header()->nlmsg_len; }
    // Appends data padded to 4 bytes, with the padding zeroed; null data just reserves zeroed
    // space. The size check comes before any write. The longest request here, a pair with two
    // 15-character names, takes 112 bytes.
    void put(const void* data, std::size_t size) {
        const std::size_t aligned = NLMSG_ALIGN(size);
        if (header()->nlmsg_len + aligned > sizeof buffer_) {
            throw std::logic_error("netlink request too long");
        }
        std::memset(end(), 0, aligned);
        if (data != nullptr) {
            std::memcpy(end(), data, size);
        }
        header()->nlmsg_len += static_cast<std::uint32_t>(aligned);
    }

    alignas(nlmsghdr) unsigned char buffer_[512] = {};
};

void check_name(const std::string& name) {
    // IFNAMSIZ is 16 and counts the terminator, so 15 characters are the most a name can have.
    if (name.empty() || name.size() >= IFNAMSIZ) {
        throw std::runtime_error("not an interface name: \"" + name + "\"");
    }
}

ifreq interface_request(const std::string& name) {
    check_name(name);
    ifreq request{};
    // The terminator is not copied; the zeroed structure supplies it.
    std::memcpy(request.ifr_name, name.c_str(), name.size());
    return request;
}

}  // namespace

void add_veth_pair(const std::string& name, const std::string& peer) {
    check_name(name);
    check_name(peer);
    // NLM_F_EXCL turns an existing name into an error instead of a change to that interface.
    LinkRequest request(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL);
    request.attribute(IFLA_IFNAME, name);
    rtattr* link_info = request.open(IFLA_LINKINFO);
    request.attribute(IFLA_INFO_KIND, "veth");
    rtattr* data = request.open(IFLA_INFO_DATA);
    rtattr* peer_info = request.open(VETH_INFO_PEER);
    // The peer is described like a link message of its own: an ifinfomsg first, then its
    // attributes.
    request.append(ifinfomsg{});
    request.attribute(IFLA_IFNAME, peer);
    request.close(peer_info);
    request.close(data);
    request.close(link_info);
    if (const int error = request.send(); error != 0) {
        fail("cannot create the veth pair " + name + "/" + peer, error);
    }
}

void delete_link(const std::string& name) {
    check_name(name);
    LinkRequest request(RTM_DELLINK, 0);
    request.attribute(IFLA_IFNAME, name);
    // ENODEV counts as success, so deleting a pair that unplug() has already removed does not
    // throw.
    if (const int error = request.send(); error != 0 && error != ENODEV) {
        fail("cannot delete " + name, error);
    }
}

void set_link_up(const std::string& name) {
    ifreq request = interface_request(name);
    const FileDescriptor fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0 || ioctl(fd.get(), SIOCGIFFLAGS, &request) != 0) {
        fail("cannot read the flags of " + name, errno);
    }
    // SIOCSIFFLAGS replaces the whole flag word, so IFF_UP is added to the flags just read.
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (ioctl(fd.get(), SIOCSIFFLAGS, &request) != 0) {
        fail("cannot bring " + name + " up", errno);
    }
}

void disable_ipv6(const std::string& name) {
    // A bad name throws, but a failed write does not: an ofstream merely records the failure in
    // its state.
    check_name(name);
    // /proc/sys/net shows the namespace of the process that reads it.
    std::ofstream("/proc/sys/net/ipv6/conf/" + name + "/disable_ipv6") << "1\n";
}

// IFF_RUNNING is the operational state, set once the kernel's link watch has taken the
// device up (sysfs would show the namespace it was mounted in, not ours).
bool wait_until_running(const std::string& name, std::chrono::milliseconds bound) {
    ifreq request = interface_request(name);
    const FileDescriptor fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        // A failed query counts as not running yet, so a missing interface ends in false after the
        // bound, not in an exception. The flags are tested before the deadline, so even a zero
        // bound gets one look.
        if (fd.get() >= 0 && ioctl(fd.get(), SIOCGIFFLAGS, &request) == 0 &&
            (request.ifr_flags & IFF_RUNNING) != 0) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace simrunner
