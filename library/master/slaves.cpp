#include "slaves.h"

#include <cstring>

#include "port.h"

ecat_slave_record ecat_slave[ecat_max_slaves] = {};
int ecat_slavecount = 0;
ecat_context_record ecat_context = {&ecat_port,      ecat_slave, &ecat_slavecount,
                                    ecat_max_slaves, 0,          {}};

void ecat_reset_master_state() {
    for (ecat_slave_record& record : ecat_slave) {
        record = ecat_slave_record{};
    }
    ecat_slavecount = 0;
    ecat_context.emergency_count = 0;
    std::memset(ecat_context.mailbox_counter, 0, sizeof ecat_context.mailbox_counter);
    for (auto& state : ecat_port.rx_state) {
        state.store(buffer_empty);
    }
    ecat_port.last_index = 0;
}
