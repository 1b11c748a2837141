// The six EtherCAT datagram services. Each returns the reply's working counter (0 when the
// segment returned the datagram unprocessed), or no_frame (-1) / other_frame (-2). Timeouts in
// microseconds. Data longer than one frame holds (1490 bytes), or a port with all sixteen indexes
// in flight, gives no_frame at once and sends nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "port.h"

// The frame's EtherCAT header word for datagrams of `length` bytes in all (headers and
// working counters included): type 1, commands.
std::uint16_t ecat_frame_header(std::size_t length);
// Writes one datagram at `at` of a frame: its ten-byte header (with the bit that says
// another datagram follows), the data (zeros when null) and a zero working counter.
// Returns the bytes written.
std::size_t ecat_put_datagram(unsigned char* frame, std::size_t at, std::uint8_t command,
                              std::uint8_t index, std::uint16_t adp, std::uint16_t ado,
                              std::uint16_t length, const void* data, bool more_follows);

int port_BRD(ecat_port_record* port, std::uint16_t adp, std::uint16_t ado, std::uint16_t length,
             void* data, int timeout);
// port_BRD without its progress lines, for a scan whose output belongs to its caller.
int port_BRD_quiet(ecat_port_record* port, std::uint16_t adp, std::uint16_t ado,
                   std::uint16_t length, void* data, int timeout);
int port_BWR(ecat_port_record* port, std::uint16_t adp, std::uint16_t ado, std::uint16_t length,
             const void* data, int timeout);
int port_APRD(ecat_port_record* port, std::uint16_t adp, std::uint16_t ado, std::uint16_t length,
              void* data, int timeout);
int port_APWR(ecat_port_record* port, std::uint16_t adp, std::uint16_t ado, std::uint16_t length,
              const void* data, int timeout);
int port_FPRD(ecat_port_record* port, std::uint16_t adp, std::uint16_t ado, std::uint16_t length,
              void* data, int timeout);
int port_FPWR(ecat_port_record* port, std::uint16_t adp, std::uint16_t ado, std::uint16_t length,
              const void* data, int timeout);

// Register access of the bring-up and the close, which one lost frame must not break: a
// datagram to one slave that gets no answer, or an answer with another working counter
// than 1, is sent again, up to register_attempts in all. Each returns the last result.
// Sending again is safe for registers: a read changes nothing, and the same value written
// twice leaves what one write leaves. Never for mailbox contents, which a read empties.
constexpr int register_attempts = 3;
int port_FPRD_confirmed(ecat_port_record* port, std::uint16_t adp, std::uint16_t ado,
                        std::uint16_t length, void* data, int timeout);
int port_FPWR_confirmed(ecat_port_record* port, std::uint16_t adp, std::uint16_t ado,
                        std::uint16_t length, const void* data, int timeout);
int port_APWR_confirmed(ecat_port_record* port, std::uint16_t adp, std::uint16_t ado,
                        std::uint16_t length, const void* data, int timeout);
