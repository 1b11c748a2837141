/*
 * Resets the records, counters and port buffer states in place, leaving the context's pointers
 * alone because they point into this same object.
 */
#include "slaves.h"

#include <cstring>

void ecat_reset_master_state(ecat_master_state* master) {
    for (ecat_slave_record& record : master->slaves) {
        record = ecat_slave_record{};
    }
    master->slave_count = 0;
    master->context.emergency_count = 0;
    std::memset(master->context.mailbox_counter, 0, sizeof master->context.mailbox_counter);
    for (auto& state : master->port.rx_state) {
        state.store(buffer_empty);
    }
    master->port.last_index = 0;
}
