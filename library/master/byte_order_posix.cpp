/*
 * Converts 16-bit values through the POSIX htons and ntohs calls.
 */
#include <arpa/inet.h>

#include "byte_order.h"

std::uint16_t host_to_network16(std::uint16_t value) {
    return htons(value);
}

std::uint16_t network_to_host16(std::uint16_t value) {
    return ntohs(value);
}
