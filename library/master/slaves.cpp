#include "slaves.h"

#include "port.h"

ecat_slave_record ecat_slave[ecat_max_slaves] = {};
int ecat_slavecount = 0;
ecat_context_record ecat_context = {&ecat_port, ecat_slave, &ecat_slavecount, ecat_max_slaves, 0};
