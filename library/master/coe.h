// CoE mailbox and single-message SDO transfers (expedited and normal, both directions).
#pragma once

#include <cstdint>

#include "slaves.h"

extern std::uint8_t mailbox_counter[ecat_max_slaves];

int coe_mailbox_send(ecat_context_record* context, std::uint16_t slave, unsigned char* message,
                     std::uint16_t length, int timeout);
int coe_mailbox_receive(ecat_context_record* context, std::uint16_t slave, unsigned char* buffer,
                        int timeout);
// The transfers take as their answer only an SDO response, or an abort, for their own index
// and subindex; any other message read in its place (an emergency, which is counted in
// context->emergency_count, another object's answer, another protocol's message) is
// consumed and the next one awaited within the same time-out.

// 1 with *size = bytes stored (at most the capacity passed in *size), else 0 with *size 0.
int coe_sdo_read(ecat_context_record* context, std::uint16_t slave, std::uint16_t index,
                 std::uint8_t subindex, bool complete_access, int* size, void* buffer, int timeout);
// 1 when the slave confirms the download, else 0. size >= 1.
int coe_sdo_write(ecat_context_record* context, std::uint16_t slave, std::uint16_t index,
                  std::uint8_t subindex, bool complete_access, int size, const void* data,
                  int timeout);

int ecat_sdo_read(std::uint16_t slave, std::uint16_t index, std::uint8_t subindex,
                  bool complete_access, int* size, void* buffer, int timeout);
int ecat_sdo_write(std::uint16_t slave, std::uint16_t index, std::uint8_t subindex,
                   bool complete_access, int size, const void* data, int timeout);
