// Opening the adapter, discovery of the one slave the system drives, and AL state control.
#pragma once

#include <cstdint>

#include "slaves.h"

constexpr int too_many_slaves = -4;

// Each takes the master's context (slaves.h); its owner keeps it to one thread at a time.

// 1 when the named adapter was opened on the context's port, else 0.
int ecat_init(ecat_context_record* context, const char* adapter);
// Closes the context's port; returns 0.
int ecat_close(ecat_context_record* context);
// Counts the slaves and prepares record `slave` (1..199) for mailbox communication. A
// slave not in INIT, or with a pending error, gets an INIT request (acknowledging the
// error), and discovery waits up to 2 s for INIT without the error indicator.
// Returns the count when `slave` is among them, 0 when not (or slave is 0), the last
// failed broadcast's result (-1/-2) when no slave answered, -4 for 200 or more slaves.
// Prints progress lines on standard output.
int ecat_config_mailbox_slave(ecat_context_record* context, std::uint16_t slave);
// Writes the slave record's state to AL Control (slave 0: all slaves). Returns 0. A state
// with the acknowledge bit 0x10 (e.g. 0x12) marks the record for the grace period below.
// The write to one slave is repeated while unanswered; one that stays unconfirmed is sent
// again by the next ecat_state_check while the state is not reached.
int ecat_write_state(ecat_context_record* context, std::uint16_t slave);
// Waits up to timeout µs for the requested state; returns the state bits seen last, with
// the error indicator 0x10 when it was set (so 0x12 for PRE-OP with an error, which never
// equals a plain request), early on the error indication, 0 when slave is beyond the count.
// After a request with the acknowledge bit, an error indication counts only once it
// outlasts a grace period of 200 ms (or the time-out, if shorter), since slow firmware
// still shows the old one.
std::uint16_t ecat_state_check(ecat_context_record* context, std::uint16_t slave,
                               std::uint16_t requested_state, int timeout);
