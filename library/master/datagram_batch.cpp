#include "datagram_batch.h"

#include <cstring>

#include "datagram.h"
#include "wire.h"

namespace {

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
    wire::put_u16(frame, 14, ecat_frame_header(static_cast<std::size_t>(total)));
    std::size_t at = 16;
    for (int k = 0; k < count; ++k) {
        const ecat_batch_datagram& item = items[k];
        at += ecat_put_datagram(frame, at, item.command, datagram_index(index, k), item.adp,
                                item.ado, item.length, item.data, k + 1 < count);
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
