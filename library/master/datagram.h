// The six EtherCAT datagram services. Each returns the reply's working counter, or
// no_frame (-1) / other_frame (-2). Timeouts in microseconds. Data longer than one frame
// holds (1490 bytes), or a port with all sixteen indexes in flight, gives no_frame at
// once and sends nothing.
#pragma once

#include <cstdint>

#include "port.h"

int port_BRD(ecat_port_record* port, std::uint16_t adp, std::uint16_t ado, std::uint16_t length,
             void* data, int timeout);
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

// FPRD / FPWR on the process's port.
int ecat_FPRD(std::uint16_t adp, std::uint16_t ado, std::uint16_t length, void* data, int timeout);
int ecat_FPWR(std::uint16_t adp, std::uint16_t ado, std::uint16_t length, const void* data,
              int timeout);
