// A raw packet socket bound to one network interface, receiving EtherCAT frames only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

class PacketSocket {
  public:
    // Throws std::runtime_error with the reason when the interface cannot be served.
    explicit PacketSocket(const std::string& interface);
    ~PacketSocket();
    PacketSocket(const PacketSocket&) = delete;
    PacketSocket& operator=(const PacketSocket&) = delete;

    // Whether an interface of that name exists and is up, so that a socket bound to it
    // starts without a pending error.
    static bool interface_up(const std::string& interface);

    int fd() const { return fd_; }
    // One received frame: its length; 0 for a frame to skip (sent by us, or truncated);
    // -1 when nothing is waiting (the socket never blocks here).
    long receive(std::uint8_t* buffer, std::size_t capacity);
    void send(const std::uint8_t* frame, std::size_t length);

  private:
    int fd_ = -1;
    int interface_index_ = 0;
};

}  // namespace sim
