// Every failure text the library can write, each with its kind (MXK7_ERROR_... of
// mxk7.h). The sources throw or copy these constants, never a literal of their own, so
// that mxk7_error_kind knows every text. A new failure text is added here and to the
// table in failure_texts.cpp, and listed in mxk7.h.
//
// Both platforms' capture texts stand here, so that a text is classified the same on
// either (a log read on another machine, a binding's tests).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace k7::failure {

// Arguments.
inline constexpr char invalid_open_arguments[] = "Invalid master, physical position or dry_run";
inline constexpr char invalid_read_arguments[] = "Invalid handle or feedback pointer";
inline constexpr char invalid_move_arguments[] =
    "position 0..4095, speed 0..5000, torque -1 or 0..100 required";
inline constexpr char invalid_handle[] = "Invalid device handle";
inline constexpr char invalid_grip_arguments[] =
    "target 0..4095, speed 1..5000, torque -1 or 0..100, part window in 0..4095 or -1,-1, "
    "timeout_ms above 0 required";
inline constexpr char invalid_grip_result[] = "Invalid grip result record";
inline constexpr char invalid_contact_load[] = "contact load 1..32767 per mille required";
inline constexpr char invalid_settings_record[] = "Invalid grip settings record";
inline constexpr char invalid_settings[] =
    "contact_load 1..32767, release_load 0..contact_load-1, slip_distance 1..4095, "
    "no_contact_ms 1..60000 required";
inline constexpr char missing_adapter_callback[] = "Missing adapter callback";
inline constexpr char invalid_limits_record[] = "Invalid limits record";
inline constexpr char missing_scan_callback[] = "Missing scan callback";
inline constexpr char adapter_missing_posix[] =
    "libpcap needs an adapter name: the network interface of the gripper, such as eth0";
inline constexpr char adapter_missing_windows[] = "Windows requires an Npcap adapter name";

// Opening: the capture library. The first two are followed by the loader's explanation,
// which is one of the last two, each followed by its detail.
inline constexpr char capture_unavailable_posix[] = "libpcap unavailable: ";
inline constexpr char capture_unavailable_windows[] = "Npcap unavailable: ";
inline constexpr char loader_failed_posix[] =
    "libpcap is unavailable. Install libpcap (the package libpcap0.8 on Debian and Ubuntu), "
    "then retry EtherCAT.";
inline constexpr char loader_failed_windows[] =
    "Npcap/WinPcap is unavailable. Install or repair Npcap, then retry EtherCAT.";

// Opening: the adapter. On Linux the adapter's name and libpcap's reason follow.
inline constexpr char adapter_open_failed_posix[] = "Unable to open libpcap interface ";
inline constexpr char adapter_open_failed_windows[] = "Unable to open Npcap interface";

// Opening: another process drives the adapter. The adapter's name follows, then
// " is in use by process <pid> (<program>)" (or "... by another process").
inline constexpr char adapter_in_use_head[] = "EtherCAT adapter ";
inline constexpr char adapter_in_use_by[] = " is in use by ";

// Opening: the slave.
inline constexpr char master_in_use[] = "Physical EtherCAT master already open in this process";
inline constexpr char segment_full[] = "No room for another gripper on this EtherCAT segment";
inline constexpr char position_not_found[] = "Selected EtherCAT position not found";
inline constexpr char no_pre_op[] = "Slave did not reach PRE-OP";

// The scan: an adapter entry's problem, and a slave entry's ("SII EEPROM not read: " is
// followed by the reason).
inline constexpr char scan_no_slave[] = "No EtherCAT slave answered";
inline constexpr char scan_slave_silent[] = "The slave stopped answering during the scan";
inline constexpr char scan_sii_unread[] = "SII EEPROM not read: ";
inline constexpr char sii_silent[] = "the slave stopped answering";
inline constexpr char sii_busy[] = "the EEPROM interface stayed busy";
inline constexpr char sii_held[] = "the slave's application holds the EEPROM";
inline constexpr char sii_refused[] = "the slave did not take the read command";
inline constexpr char sii_error[] = "the EEPROM reported an error";

// Opening: the identity.
inline constexpr char not_a_gripper[] = "Selected slave is not Zentrak1";

// Opening: activation and the first feedback.
inline constexpr char invalid_pdo_assignment[] = "Invalid PDO assignment";
inline constexpr char unexpected_pdo_map[] = "Unexpected PDO map";
inline constexpr char extra_pdo_not_empty[] = "Extra PDO is not empty";
inline constexpr char single_slot_refused[] = "Cannot select single-slot assignment";
inline constexpr char sync_manager_failed[] = "SyncManager configuration failed";
inline constexpr char no_safe_op[] = "Cannot reach SAFE-OP";
inline constexpr char initial_write_failed[] = "Initial PDO write failed";
inline constexpr char no_op[] = "Cannot reach OP";
inline constexpr char open_timed_out[] =
    "Timed out waiting for OP, complete working counter and valid K7 feedback";
inline constexpr char cycle_timer_failed[] = "Cannot create the cycle timer";

// A handle that has failed for good (sticky).
inline constexpr char slave_offline[] = "Slave offline or no longer in OP; close and reconnect";
inline constexpr char feedback_missing[] =
    "Missing valid PDO feedback for 3 consecutive cycles; close and reconnect";
inline constexpr char echo_timed_out[] = "Target echo timed out; close and reconnect";

// Every sticky text ends so, also one this table does not name (a bus failure's own).
inline constexpr char sticky_ending[] = "close and reconnect";

// Transient.
inline constexpr char stale_feedback[] = "Stale feedback";

// Time-outs.
inline constexpr char grip_timed_out[] = "Grip timed out; the jaw was stopped";
inline constexpr char grip_timed_out_unsent[] =
    "Grip timed out waiting for another command on the handle; nothing was sent";

// The gripper's fault: "Gripper fault N during the grip".
inline constexpr char gripper_fault_head[] = "Gripper fault ";
inline constexpr char gripper_fault_tail[] = " during the grip";
std::string gripper_fault(int code);

// What follows a text's fixed head.
enum class shape {
    exact,   // nothing: the text is the head
    number,  // decimal digits (a leading minus allowed), then the tail
    detail,  // anything, possibly cut off at 255 bytes
    ending,  // the head is empty: any text that ends with the tail
};

struct entry {
    int kind;  // MXK7_ERROR_...
    const char* head;
    shape form = shape::exact;
    const char* tail = "";
};

// The table, in the order in which a text is matched.
std::span<const entry> table();

// The kind of text, MXK7_ERROR_UNKNOWN when no entry matches. Pure.
int kind_of(std::string_view text);

}  // namespace k7::failure
