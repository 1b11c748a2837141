#include "datagram_batch.h"

#include <cstring>

#include "wire.h"

namespace {

constexpr std::uint16_t ethercat_commands_type = 0x1000;  // EtherCAT header bits 12-15: 1
constexpr std::uint16_t eleven_bits = 0x07FF;
constexpr std::uint16_t more_follows = 0x8000;
constexpr int datagram_overhead = 12;  // header 10, working counter 2

// The index the k-th datagram carries: the frame's own (its buffer) for the first, then
// numbers above the sixteen buffers, so none of them can be taken for another frame's.
std::uint8_t datagram_index(int frame_index, int k) {
    return static_cast<std::uint8_t>(k == 0 ? frame_index : ecat_buffer_count + k - 1);
}

void fail_all(ecat_batch_datagram* items, int count, int result) {
    for (int k = 0; k < count; ++k) {
        items[k].result = result;
    }
}

}  // namespace

int port_batch(ecat_port_record* port, ecat_batch_datagram* items, int count, int timeout) {
    if (count <= 0) {
        return 0;
    }
    int total = 0;
    for (int k = 0; k < count; ++k) {
        total += datagram_overhead + items[k].length;
    }
    if (count > ecat_batch_max || 16 + total > ecat_buffer_size) {
        fail_all(items, count, no_frame);
        return 0;
    }
    const int index = port_get_index(port);
    if (index < 0) {
        fail_all(items, count, no_frame);
        return 0;
    }
    unsigned char* frame = port->tx_buffers[index];
    port_setup_header(frame);
    wire::put_u16(frame, 14,
                  static_cast<std::uint16_t>((total & eleven_bits) | ethercat_commands_type));
    std::size_t at = 16;
    for (int k = 0; k < count; ++k) {
        const ecat_batch_datagram& item = items[k];
        const bool last = k + 1 == count;
        wire::put_u8(frame, at, item.command);
        wire::put_u8(frame, at + 1, datagram_index(index, k));
        wire::put_u16(frame, at + 2, item.adp);
        wire::put_u16(frame, at + 4, item.ado);
        wire::put_u16(
            frame, at + 6,
            static_cast<std::uint16_t>((item.length & eleven_bits) | (last ? 0 : more_follows)));
        wire::put_u16(frame, at + 8, 0);
        if (item.length > 0 && item.data != nullptr) {
            std::memcpy(frame + at + 10, item.data, item.length);
        } else if (item.length > 0) {
            std::memset(frame + at + 10, 0, item.length);
        }
        wire::put_u16(frame, at + 10 + item.length, 0);
        at += datagram_overhead + item.length;
    }
    port->tx_lengths[index] = static_cast<int>(at);

    const int result = port_transceive(port, index, timeout);
    int processed = 0;
    if (result < 0) {
        fail_all(items, count, result);
    } else {
        // The reply as filed: from the first datagram's header on, as long as what was sent.
        const unsigned char* reply = port->rx_buffers[index];
        const unsigned char* sent = frame + 16;
        std::size_t offset = 0;
        for (int k = 0; k < count; ++k) {
            ecat_batch_datagram& item = items[k];
            // Command, index, address and length as sent: a datagram at another place, or
            // a garbled one, answers nothing.
            const bool same = reply[offset] == sent[offset] &&
                              reply[offset + 1] == sent[offset + 1] &&
                              std::memcmp(reply + offset + 2, sent + offset + 2, 6) == 0;
            item.result = same ? wire::get_u16(reply, offset + 10 + item.length) : other_frame;
            if (item.result > 0) {
                ++processed;
                if (item.reply != nullptr && item.length > 0) {
                    std::memcpy(item.reply, reply + offset + 10, item.length);
                }
            }
            offset += datagram_overhead + item.length;
        }
    }
    port_set_buffer_state(port, index, buffer_empty);
    return processed;
}
