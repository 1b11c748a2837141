// Host/network byte order for the Ethernet header fields (big-endian on the wire). The
// EtherCAT fields are little-endian and are read and written with the wire helpers.
#pragma once

#include <cstdint>

std::uint16_t host_to_network16(std::uint16_t value);
std::uint16_t network_to_host16(std::uint16_t value);
