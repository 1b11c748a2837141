// Little-endian field access on byte arrays (frames, mailbox messages, process images),
// and the host/network conversion of the Ethernet header's big-endian fields. Fields are
// read and written byte by byte, never by casting a struct over the bytes, so there are
// no packing, alignment or aliasing traps and the offsets stay visible.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace wire {

inline std::uint8_t get_u8(const unsigned char* buf, std::size_t offset) {
    return buf[offset];
}

inline std::uint16_t get_u16(const unsigned char* buf, std::size_t offset) {
    return static_cast<std::uint16_t>(buf[offset] | (buf[offset + 1] << 8));
}

inline std::uint32_t get_u32(const unsigned char* buf, std::size_t offset) {
    return static_cast<std::uint32_t>(buf[offset]) |
           (static_cast<std::uint32_t>(buf[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(buf[offset + 2]) << 16) |
           (static_cast<std::uint32_t>(buf[offset + 3]) << 24);
}

inline void put_u8(unsigned char* buf, std::size_t offset, std::uint8_t value) {
    buf[offset] = value;
}

inline void put_u16(unsigned char* buf, std::size_t offset, std::uint16_t value) {
    buf[offset] = static_cast<unsigned char>(value & 0xFF);
    buf[offset + 1] = static_cast<unsigned char>(value >> 8);
}

inline void put_u32(unsigned char* buf, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        buf[offset + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
    }
}

}  // namespace wire

// A 16-bit value in network byte order (big-endian), as it is stored into or copied out of
// an Ethernet header: the same on every host, whatever its own byte order.
inline std::uint16_t host_to_network16(std::uint16_t value) {
    const unsigned char bytes[2] = {static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value & 0xFF)};
    std::uint16_t network = 0;
    std::memcpy(&network, bytes, sizeof network);
    return network;
}

inline std::uint16_t network_to_host16(std::uint16_t value) {
    unsigned char bytes[2] = {};
    std::memcpy(bytes, &value, sizeof bytes);
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}
