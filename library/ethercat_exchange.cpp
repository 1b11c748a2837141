#include "ethercat_exchange.h"

#include "ethercat_feedback.h"
#include "wire.h"

namespace k7 {

int exchange_cycle(station_registers& registers, const command_frame& frame, mxk7_status& status) {
    unsigned char al_status[2] = {};
    if (registers.read(ecat_register::al_status, sizeof al_status, al_status,
                       exchange_timeout_us) != 1) {
        return exchange_invalid;
    }
    // Plain OP, without the error indicator. Checked before the outputs are written, so a
    // gripper that has dropped out of OP does not receive this cycle's command.
    if (wire::get_u16(al_status, 0) != ecat_al_state::op) {
        return exchange_offline;
    }
    if (registers.write(output_image_address, static_cast<std::uint16_t>(frame.size()),
                        frame.data(), exchange_timeout_us) != 1) {
        return exchange_invalid;
    }
    feedback_image image{};
    if (registers.read(input_image_address, static_cast<std::uint16_t>(image.size()), image.data(),
                       exchange_timeout_us) != 1) {
        return exchange_invalid;
    }
    return decode_feedback(image, status) ? exchange_ok : exchange_invalid;
}

}  // namespace k7
