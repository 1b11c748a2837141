/*
 * Each frame narrows the set of slots still in play. A slot moves on only when its datagram came
 * back with a result of 1, and the owner table maps the datagrams of the current frame back to
 * their slots. The items array is refilled for each frame, while the AL status and input bytes
 * stay indexed by slot. A slot that drops out keeps the result it has by then, so the caller has
 * to look at the result of each slot.
 */
#include "segment_exchange.h"

#include <array>

#include "ethercat_exchange.h"
#include "ethercat_feedback.h"
#include "ethercat_segment.h"
#include "master/datagram_batch.h"
#include "master/registers.h"
#include "wire.h"

namespace k7 {

void exchange_segment(ecat_port_record* port, exchange_slot* slots, int count) {
    constexpr int most = Segment::max_members;
    if (count > most) {
        // Slots past the limit stay untouched, their result included.
        count = most;
    }
    std::array<ecat_batch_datagram, most> items{};
    std::array<int, most> owner{};  // the slot of each datagram of the frame under way
    std::array<std::array<unsigned char, 2>, most> al_status{};
    std::array<feedback_image, most> inputs{};

    for (int i = 0; i < count; ++i) {
        // Preset for the early ways out: a lost status read, write or input read, or inputs that
        // do not decode, leave the slot at this value.
        slots[i].result = exchange_invalid;
        items[i] =
            ecat_batch_datagram{ecat_command_fprd, slots[i].address,   ecat_register::al_status, 2,
                                nullptr,           al_status[i].data()};
    }
    port_batch(port, items.data(), count, exchange_timeout_us);
    int writes = 0;
    for (int i = 0; i < count; ++i) {
        if (items[i].result != 1) {
            continue;
        }
        // Plain OP, without the error indicator.
        if (wire::get_u16(al_status[i].data(), 0) != ecat_al_state::op) {
            slots[i].result = exchange_offline;
            continue;
        }
        // Packs the slots that go on: with slot 1 of three out of OP, owner starts with 0, 2 and
        // the write frame has two datagrams.
        owner[writes] = i;
        ++writes;
    }
    if (writes == 0) {
        return;
    }
    for (int k = 0; k < writes; ++k) {
        exchange_slot& slot = slots[owner[k]];
        items[k] =
            ecat_batch_datagram{ecat_command_fpwr,    slot.address,
                                output_image_address, static_cast<std::uint16_t>(slot.frame.size()),
                                slot.frame.data(),    nullptr};
    }
    port_batch(port, items.data(), writes, exchange_timeout_us);
    int reads = 0;
    for (int k = 0; k < writes; ++k) {
        if (items[k].result == 1) {
            // Packing in place works because reads never exceeds k, so no entry is overwritten
            // before it is used.
            owner[reads] = owner[k];
            ++reads;
        }
    }
    if (reads == 0) {
        return;
    }
    for (int k = 0; k < reads; ++k) {
        const int i = owner[k];
        items[k] = ecat_batch_datagram{ecat_command_fprd,
                                       slots[i].address,
                                       input_image_address,
                                       static_cast<std::uint16_t>(feedback_image_size),
                                       nullptr,
                                       inputs[i].data()};
    }
    port_batch(port, items.data(), reads, exchange_timeout_us);
    for (int k = 0; k < reads; ++k) {
        const int i = owner[k];
        if (items[k].result == 1 && decode_feedback(inputs[i], slots[i].status)) {
            slots[i].result = exchange_ok;
        }
    }
}

}  // namespace k7
