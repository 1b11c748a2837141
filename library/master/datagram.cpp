// The six datagram services: each builds one datagram in its own frame, transmits it once
// and waits for the reply under its index.
#include "datagram.h"

#include <cstring>

#include "progress.h"
#include "wire.h"

namespace {

// The prefix picks the addressing: ap by position in the ring, fp by configured station address, b
// for every slave at once.
enum command : std::uint8_t {
    command_aprd = 1,
    command_apwr = 2,
    command_fprd = 4,
    command_fpwr = 5,
    command_brd = 7,
    command_bwr = 8,
};

constexpr std::uint16_t ethercat_commands_type = 0x1000;  // EtherCAT header bits 12-15: 1
constexpr std::uint16_t eleven_bits = 0x07FF;
constexpr std::uint16_t another_follows = 0x8000;
constexpr std::size_t datagram_overhead = 12;  // header 10, working counter 2

}  // namespace

// Length and type share one word, the length in bits 0-10. A 2-byte register read has a 14-byte
// datagram, which gives 0x100E.
std::uint16_t ecat_frame_header(std::size_t length) {
    return static_cast<std::uint16_t>((length & eleven_bits) | ethercat_commands_type);
}

// Writes one datagram at offset `at` and returns its full size, so a further one can start at `at`
// plus that result. The caller must have made sure that the frame has room.
std::size_t ecat_put_datagram(unsigned char* frame, std::size_t at, std::uint8_t command,
                              std::uint8_t index, std::uint16_t adp, std::uint16_t ado,
                              std::uint16_t length, const void* data, bool more_follows) {
    wire::put_u8(frame, at, command);
    wire::put_u8(frame, at + 1, index);
    wire::put_u16(frame, at + 2, adp);
    wire::put_u16(frame, at + 4, ado);
    wire::put_u16(
        frame, at + 6,
        static_cast<std::uint16_t>((length & eleven_bits) | (more_follows ? another_follows : 0)));
    wire::put_u16(frame, at + 8, 0);
    // Null data sends zeros, so that bytes left in a reused transmit buffer don't go out.
    if (length > 0 && data != nullptr) {
        std::memcpy(frame + at + 10, data, length);
    } else if (length > 0) {
        std::memset(frame + at + 10, 0, length);
    }
    // The working counter starts at zero and slaves raise it as they process the datagram. With 2
    // data bytes it sits 12 bytes in and the total is 14.
    wire::put_u16(frame, at + 10 + length, 0);
    return datagram_overhead + length;
}

namespace {

// Allocates an index and writes the whole frame into its transmit buffer; -1 when no
// index is free or the data would not fit one frame.
int build_datagram(ecat_port_record* port, command code, std::uint16_t adp, std::uint16_t ado,
                   std::uint16_t length, const void* data) {
    // Checked before an index is taken, so this failure leaves none in use.
    if (length > ecat_max_data) {
        return -1;
    }
    const int index = port_get_index(port);
    if (index < 0) {
        return -1;
    }
    unsigned char* frame = port->tx_buffers[index];
    port_setup_header(frame);
    // The Ethernet header fills the first 14 bytes, which puts the EtherCAT header at 14 and the
    // datagram at 16.
    wire::put_u16(frame, 14, ecat_frame_header(datagram_overhead + length));
    ecat_put_datagram(frame, 16, code, static_cast<std::uint8_t>(index), adp, ado, length, data,
                      false);
    port->tx_lengths[index] = ecat_frame_overhead + length;
    return index;
}

enum class progress_lines : bool { none, brd };

// Sends one datagram and waits for its reply; `reply_data` (when not null) receives the
// reply's data. port_BRD's two progress lines frame the wait when asked for.
int transfer(ecat_port_record* port, command code, std::uint16_t adp, std::uint16_t ado,
             std::uint16_t length, const void* data, void* reply_data, int timeout,
             progress_lines lines = progress_lines::none) {
    const bool progress = lines == progress_lines::brd;
    const int index = build_datagram(port, code, adp, ado, length, data);
    if (index < 0) {
        return no_frame;
    }
    if (progress) {
        progress_print("port_BRD: Sending BRD frame, idx=%d, ADO=0x%04X, timeout=%d us\n", index,
                       ado, timeout);
    }
    const int result = port_transceive(port, index, timeout);
    if (progress) {
        progress_print("port_BRD: port_transceive returned wkc=%d\n", result);
    }
    // Copied only when the working counter shows that a slave took part; otherwise the caller's
    // buffer keeps what it held. The data start at 10, not at 26 as in the transmit frame, because
    // the receive buffer begins at the datagram header.
    if (result > 0 && length > 0 && reply_data != nullptr) {
        std::memcpy(reply_data, port->rx_buffers[index] + 10, length);
    }
    // Done on every outcome, or the index would stay taken, and only after the copy, since a freed
    // index may be reused along with its receive buffer.
    port_set_buffer_state(port, index, buffer_empty);
    return result;
}

}  // namespace

// In a read the caller's buffer also supplies the outgoing data bytes, so it must be set before
// the call and hold `length` bytes.
int port_BRD(ecat_port_record* port, std::uint16_t adp, std::uint16_t ado, std::uint16_t length,
             void* data, int timeout) {
    return transfer(port, command_brd, adp, ado, length, data, data, timeout, progress_lines::brd);
}

int port_BRD_quiet(ecat_port_record* port, std::uint16_t adp, std::uint16_t ado,
                   std::uint16_t length, void* data, int timeout) {
    return transfer(port, command_brd, adp, ado, length, data, data, timeout);
}

int port_BWR(ecat_port_record* port, std::uint16_t adp, std::uint16_t ado, std::uint16_t length,
             const void* data, int timeout) {
    return transfer(port, command_bwr, adp, ado, length, data, nullptr, timeout);
}

int port_APRD(ecat_port_record* port, std::uint16_t adp, std::uint16_t ado, std::uint16_t length,
              void* data, int timeout) {
    return transfer(port, command_aprd, adp, ado, length, data, data, timeout);
}

int port_APWR(ecat_port_record* port, std::uint16_t adp, std::uint16_t ado, std::uint16_t length,
              const void* data, int timeout) {
    return transfer(port, command_apwr, adp, ado, length, data, nullptr, timeout);
}

int port_FPRD(ecat_port_record* port, std::uint16_t adp, std::uint16_t ado, std::uint16_t length,
              void* data, int timeout) {
    return transfer(port, command_fprd, adp, ado, length, data, data, timeout);
}

int port_FPWR(ecat_port_record* port, std::uint16_t adp, std::uint16_t ado, std::uint16_t length,
              const void* data, int timeout) {
    return transfer(port, command_fpwr, adp, ado, length, data, nullptr, timeout);
}

namespace {

// Repeats the service until the working counter is exactly 1, as when one slave serves it. A count
// of 0, a lost frame and a count of 2 all lead to another attempt. The last result is returned
// whatever it is, so callers must compare it with 1.
template <typename service, typename buffer>
int confirmed(service send, ecat_port_record* port, std::uint16_t adp, std::uint16_t ado,
              std::uint16_t length, buffer data, int timeout) {
    int result = no_frame;
    for (int attempt = 0; attempt < register_attempts && result != 1; ++attempt) {
        result = send(port, adp, ado, length, data, timeout);
    }
    return result;
}

}  // namespace

int port_FPRD_confirmed(ecat_port_record* port, std::uint16_t adp, std::uint16_t ado,
                        std::uint16_t length, void* data, int timeout) {
    return confirmed(port_FPRD, port, adp, ado, length, data, timeout);
}

// A write that landed but lost its reply is sent again, so the register must tolerate the same
// value twice.
int port_FPWR_confirmed(ecat_port_record* port, std::uint16_t adp, std::uint16_t ado,
                        std::uint16_t length, const void* data, int timeout) {
    return confirmed(port_FPWR, port, adp, ado, length, data, timeout);
}

int port_APWR_confirmed(ecat_port_record* port, std::uint16_t adp, std::uint16_t ado,
                        std::uint16_t length, const void* data, int timeout) {
    return confirmed(port_APWR, port, adp, ado, length, data, timeout);
}
