// CoE mailbox and single-message SDO transfers (expedited and normal, both directions).
#pragma once

#include <cstdint>

#include "slaves.h"

int coe_mailbox_send(ecat_context_record* context, std::uint16_t slave, unsigned char* message,
                     std::uint16_t length, int timeout);
int coe_mailbox_receive(ecat_context_record* context, std::uint16_t slave, unsigned char* buffer,
                        int timeout);
// The transfers take as their answer only their own kind of SDO response (an upload
// response to an upload, a download response to a download), or an abort, for their own
// index and subindex; any other message read in its place (an emergency, which is counted
// in context->emergency_count, another object's or another transfer's answer, another
// protocol's message) is consumed and the next one awaited within the same time-out. A
// mailbox error reply fails the transfer at once. Before the request every message left
// in the read mailbox is discarded. A transfer whose request could not be placed or whose
// answer did not come within the time-out (or was lost on its way) is made once more with
// a new counter; the time-out applies to each attempt.

// 1 with *size = bytes stored (at most the capacity passed in *size), else 0 with *size 0.
int coe_sdo_read(ecat_context_record* context, std::uint16_t slave, std::uint16_t index,
                 std::uint8_t subindex, bool complete_access, int* size, void* buffer, int timeout);
// 1 when the slave confirms the download, else 0. size >= 1.
int coe_sdo_write(ecat_context_record* context, std::uint16_t slave, std::uint16_t index,
                  std::uint8_t subindex, bool complete_access, int size, const void* data,
                  int timeout);
