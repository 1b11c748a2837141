// The slave controller's register map, which the master reaches with datagrams and the
// simulator implements: addresses, the bits of the SyncManager and AL registers, and the
// AL states. Below them the time-outs the master layer and the backend share.
#pragma once

#include <cstdint>

namespace ecat_register {

inline constexpr std::uint16_t type = 0x0000;
inline constexpr std::uint16_t revision = 0x0001;
inline constexpr std::uint16_t build = 0x0002;
inline constexpr std::uint16_t fmmu_count = 0x0004;
inline constexpr std::uint16_t sync_manager_count = 0x0005;
inline constexpr std::uint16_t ram_size = 0x0006;
inline constexpr std::uint16_t port_descriptor = 0x0007;
inline constexpr std::uint16_t features = 0x0008;
inline constexpr std::uint16_t station_address = 0x0010;
inline constexpr std::uint16_t station_alias = 0x0012;
inline constexpr std::uint16_t dl_control = 0x0100;
inline constexpr std::uint16_t dl_status = 0x0110;
inline constexpr std::uint16_t al_control = 0x0120;
inline constexpr std::uint16_t al_status = 0x0130;
inline constexpr std::uint16_t al_status_code = 0x0134;
inline constexpr std::uint16_t pdi_control = 0x0140;
inline constexpr std::uint16_t event_mask = 0x0200;
inline constexpr std::uint16_t event_request = 0x0210;
inline constexpr std::uint16_t watchdog_divider = 0x0400;
inline constexpr std::uint16_t watchdog_time_pdi = 0x0410;
inline constexpr std::uint16_t watchdog_time_process_data = 0x0420;
inline constexpr std::uint16_t watchdog_status_process_data = 0x0440;
inline constexpr std::uint16_t watchdog_counter_process_data = 0x0442;
inline constexpr std::uint16_t fmmu = 0x0600;
inline constexpr std::uint16_t sync_manager = 0x0800;  // 8 bytes per SyncManager
inline constexpr std::uint16_t process_ram = 0x1000;   // first byte after the registers

inline constexpr int sync_managers = 8;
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

// SyncManager control byte.
inline constexpr std::uint8_t sm_mode_mask = 0x03;
inline constexpr std::uint8_t sm_mode_buffered = 0x00;
inline constexpr std::uint8_t sm_mode_mailbox = 0x02;
inline constexpr std::uint8_t sm_direction_mask = 0x0C;
inline constexpr std::uint8_t sm_direction_read = 0x00;   // the master reads
inline constexpr std::uint8_t sm_direction_write = 0x04;  // the master writes
inline constexpr std::uint8_t sm_watchdog_trigger = 0x40;

// SyncManager status byte.
inline constexpr std::uint8_t sm_status_written = 0x01;
inline constexpr std::uint8_t sm_status_read = 0x02;
inline constexpr std::uint8_t sm_status_mailbox_full = 0x08;
inline constexpr std::uint8_t sm_status_buffer_mask = 0x30;  // last buffer written, 3 = none

// SyncManager activate and PDI control bytes.
inline constexpr std::uint8_t sm_enable = 0x01;
inline constexpr std::uint8_t sm_repeat = 0x02;
inline constexpr std::uint8_t sm_pdi_deactivate = 0x01;
inline constexpr std::uint8_t sm_pdi_repeat_ack = 0x02;

// AL Control / AL Status.
inline constexpr std::uint16_t al_state_mask = 0x000F;
inline constexpr std::uint16_t al_error = 0x0010;  // error indication / acknowledge

// ECAT event request bits.
inline constexpr std::uint16_t event_al_status = 0x0008;

}  // namespace ecat_register

// AL states as AL Control requests them and AL Status reports them (bits 0-3; the error
// indicator and acknowledge is ecat_register::al_error).
namespace ecat_al_state {

inline constexpr std::uint16_t init = 0x0001;
inline constexpr std::uint16_t pre_op = 0x0002;
inline constexpr std::uint16_t safe_op = 0x0004;
inline constexpr std::uint16_t op = 0x0008;

}  // namespace ecat_al_state

namespace ecat_timeout_us {

inline constexpr int read = 2000;             // a register read outside the cycle
inline constexpr int write = 6000;            // a register or mailbox write
inline constexpr int state_change = 2000000;  // the longest wait for any AL state

}  // namespace ecat_timeout_us
