// The tests' own EtherCAT frame codec, written from the frame layout rather than taken
// from the master or the simulator, so that it judges both: frames as a master puts
// them on the wire, taken apart again, and a slave's reply to a sent frame. Header-only,
// for every build that runs tests (native, sanitizers, MinGW, the fuzz target).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "wire.h"

namespace ethercat_frames {

using bytes = std::vector<std::uint8_t>;

// Datagram commands, by their codes 0 to 10.
enum : std::uint8_t { NOP, APRD, APWR, APRW, FPRD, FPWR, FPRW, BRD, BWR, BRW, LRD };

// Layout: Ethernet header (14 bytes), EtherCAT header (2), then the datagrams, each a
// 10-byte header, its data and a 2-byte working counter.
constexpr std::size_t ethernet_header_size = 14;
constexpr std::size_t first_datagram = 16;
constexpr std::size_t datagram_header_size = 10;
constexpr std::size_t minimum_frame_size = 60;
constexpr std::uint16_t length_mask = 0x07FF;
constexpr std::uint16_t more_follows = 0x8000;

struct Datagram {
    std::uint8_t command = NOP;
    std::uint16_t adp = 0;
    std::uint16_t ado = 0;
    bytes data;
    std::uint16_t wkc = 0;
    std::uint16_t irq = 0;
    std::uint8_t index = 0;  // as parsed; build_frame numbers the datagrams itself
};

// An Ethernet frame from the master: broadcast, source 01:01:01:01:01:01, EtherType
// 0x88A4, the datagrams chained with the "more follows" bit and indexed 0, 1, ...,
// padded to 60 bytes.
inline bytes build_frame(const std::vector<Datagram>& datagrams) {
    bytes frame = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x01,
                   0x01, 0x01, 0x01, 0x01, 0x88, 0xA4, 0x00, 0x00};
    std::size_t total = 0;
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
        const Datagram& d = datagrams[i];
        const std::size_t at = frame.size();
        frame.resize(at + datagram_header_size + d.data.size() + 2, 0);
        frame[at] = d.command;
        frame[at + 1] = static_cast<std::uint8_t>(i);
        wire::put_u16(frame.data(), at + 2, d.adp);
        wire::put_u16(frame.data(), at + 4, d.ado);
        const bool more = i + 1 < datagrams.size();
        wire::put_u16(frame.data(), at + 6,
                      static_cast<std::uint16_t>(d.data.size() | (more ? more_follows : 0)));
        wire::put_u16(frame.data(), at + 8, d.irq);
        std::copy(d.data.begin(), d.data.end(),
                  frame.begin() + static_cast<std::ptrdiff_t>(at + datagram_header_size));
        wire::put_u16(frame.data(), at + datagram_header_size + d.data.size(), d.wkc);
        total += datagram_header_size + d.data.size() + 2;
    }
    wire::put_u16(frame.data(), ethernet_header_size, static_cast<std::uint16_t>(total | 0x1000));
    if (frame.size() < minimum_frame_size) {
        frame.resize(minimum_frame_size, 0);
    }
    return frame;
}

// The datagrams of a frame, up to the first one that does not fit in it.
inline std::vector<Datagram> parse_frame(const bytes& frame) {
    std::vector<Datagram> datagrams;
    std::size_t at = first_datagram;
    while (at + datagram_header_size + 2 <= frame.size()) {
        Datagram d;
        d.command = frame[at];
        d.index = frame[at + 1];
        d.adp = wire::get_u16(frame.data(), at + 2);
        d.ado = wire::get_u16(frame.data(), at + 4);
        const std::uint16_t word = wire::get_u16(frame.data(), at + 6);
        const std::size_t length = word & length_mask;
        if (at + datagram_header_size + length + 2 > frame.size()) {
            break;
        }
        d.irq = wire::get_u16(frame.data(), at + 8);
        const auto data_at = frame.begin() + static_cast<std::ptrdiff_t>(at + datagram_header_size);
        d.data.assign(data_at, data_at + static_cast<std::ptrdiff_t>(length));
        d.wkc = wire::get_u16(frame.data(), at + datagram_header_size + length);
        datagrams.push_back(d);
        if ((word & more_follows) == 0) {
            break;
        }
        at += datagram_header_size + length + 2;
    }
    return datagrams;
}

// The one datagram of a frame the master sent (its services send one a frame).
inline Datagram sent_datagram(const bytes& frame) {
    const std::vector<Datagram> datagrams = parse_frame(frame);
    return datagrams.empty() ? Datagram{} : datagrams.front();
}

// A slave segment's reply to the first datagram of `sent`: the frame up to that
// datagram's end (padding dropped), the locally administered bit of the source address
// set as slaves set it, the read data in place (as much as the datagram holds) and the
// working counter set.
inline bytes reply_to(const bytes& sent, std::uint16_t working_counter,
                      const bytes& read_data = {}) {
    const std::size_t length = wire::get_u16(sent.data(), first_datagram + 6) & length_mask;
    const std::size_t data_at = first_datagram + datagram_header_size;
    bytes reply(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(data_at + length + 2));
    reply[6] |= 0x02;  // bytes 8-9 stay as sent
    std::copy_n(read_data.begin(), std::min(read_data.size(), length),
                reply.begin() + static_cast<std::ptrdiff_t>(data_at));
    wire::put_u16(reply.data(), data_at + length, working_counter);
    return reply;
}

inline bytes u16_bytes(std::uint16_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
}

}  // namespace ethercat_frames
