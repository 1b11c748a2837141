// What the master layer and the EtherCAT backend share about a slave controller: the
// registers they reach with datagrams, the AL states, and the time-outs of their register
// accesses and state changes.
#pragma once

#include <cstdint>

namespace ecat_register {

inline constexpr std::uint16_t type = 0x0000;
inline constexpr std::uint16_t station_address = 0x0010;
inline constexpr std::uint16_t al_control = 0x0120;
inline constexpr std::uint16_t al_status = 0x0130;
inline constexpr std::uint16_t al_status_code = 0x0134;
inline constexpr std::uint16_t sync_manager = 0x0800;  // 8 bytes per SyncManager
inline constexpr std::uint16_t sync_manager_block = 8;

// Offsets inside one SyncManager block.
inline constexpr std::uint16_t sm_start = 0;
inline constexpr std::uint16_t sm_length = 2;
inline constexpr std::uint16_t sm_control = 4;
inline constexpr std::uint16_t sm_status = 5;
inline constexpr std::uint16_t sm_activate = 6;
inline constexpr std::uint16_t sm_pdi_control = 7;

constexpr std::uint16_t sm_register(int sm, std::uint16_t offset) {
    return static_cast<std::uint16_t>(sync_manager + sm * sync_manager_block + offset);
}

// SyncManager status byte: a mailbox holds a message.
inline constexpr std::uint8_t sm_status_mailbox_full = 0x08;

}  // namespace ecat_register

// AL states as AL Control requests them and AL Status reports them.
namespace ecat_al_state {

inline constexpr std::uint16_t init = 0x0001;
inline constexpr std::uint16_t pre_op = 0x0002;
inline constexpr std::uint16_t safe_op = 0x0004;
inline constexpr std::uint16_t op = 0x0008;
inline constexpr std::uint16_t mask = 0x000F;
// In AL Status the error indicator; in AL Control the acknowledge that clears it.
inline constexpr std::uint16_t error = 0x0010;

}  // namespace ecat_al_state

namespace ecat_timeout_us {

inline constexpr int read = 2000;             // a register read outside the cycle
inline constexpr int write = 6000;            // a register or mailbox write
inline constexpr int state_change = 2000000;  // the longest wait for any AL state

}  // namespace ecat_timeout_us
