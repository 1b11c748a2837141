// Several datagrams in one frame: the cyclic exchange of a segment with several grippers
// sends each kind of datagram (all AL status reads, all output writes, all input reads)
// together. The frame is filed under its first datagram's index, as every frame is; each
// datagram carries an index of its own, and a reply counts for a datagram only when the
// datagram at its place comes back with the same command, index, address and length.
#pragma once

#include <cstdint>

#include "port.h"

struct ecat_batch_datagram {
    std::uint8_t command = 0;  // 4 FPRD, 5 FPWR (any command the segment processes)
    std::uint16_t adp = 0;
    std::uint16_t ado = 0;
    std::uint16_t length = 0;
    const void* data = nullptr;  // the bytes sent; null sends zeros
    void* reply = nullptr;       // receives the reply's data when the result is positive
    int result = no_frame;       // the datagram's working counter, or no_frame / other_frame
};

// Datagram services by command number, for batches.
constexpr std::uint8_t ecat_command_fprd = 4;
constexpr std::uint8_t ecat_command_fpwr = 5;

// The most datagrams one frame carries: its ten-byte headers and working counters and
// the data must fit one frame (the caller checks the data; this bounds the count).
constexpr int ecat_batch_max = 64;

// Sends the `count` datagrams in one frame and waits (timeout µs) for it. Sets each
// item's result; returns the count of datagrams that came back processed (result > 0).
// One datagram alone makes exactly the frame its own service would (port_FPRD, ...). A
// batch that does not fit one frame, or finds no free index, sends nothing and gives
// every item no_frame.
int port_batch(ecat_port_record* port, ecat_batch_datagram* items, int count, int timeout);
