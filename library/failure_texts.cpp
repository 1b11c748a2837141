/*
 * Classifies a failure text by comparing it with a constant table that pairs each known text, or
 * its fixed beginning or end, with an error kind. The C entry point filters out null and passes
 * the text to a linear search, where the first matching entry decides the kind. One function here
 * also builds a text, the fault message, from the same head and tail that the search later
 * recognises. The table is constant and no call keeps state, so calls may run concurrently.
 */
#include "failure_texts.h"

#include <array>

#include "mxk7.h"

namespace k7::failure {

namespace {

// Order matters where shapes overlap: a text that begins with an adapter-open head and ends in
// "close and reconnect" gets the adapter kind, because that entry stands before the ending entry.
// An entry without a shape must match the whole text.
constexpr std::array entries{
    entry{MXK7_ERROR_INVALID_ARGUMENT, invalid_open_arguments},
    entry{MXK7_ERROR_INVALID_ARGUMENT, invalid_read_arguments},
    entry{MXK7_ERROR_INVALID_ARGUMENT, invalid_move_arguments},
    entry{MXK7_ERROR_INVALID_ARGUMENT, invalid_handle},
    entry{MXK7_ERROR_INVALID_ARGUMENT, invalid_grip_arguments},
    entry{MXK7_ERROR_INVALID_ARGUMENT, invalid_grip_result},
    entry{MXK7_ERROR_INVALID_ARGUMENT, invalid_contact_load},
    entry{MXK7_ERROR_INVALID_ARGUMENT, invalid_settings_record},
    entry{MXK7_ERROR_INVALID_ARGUMENT, invalid_settings},
    entry{MXK7_ERROR_INVALID_ARGUMENT, missing_adapter_callback},
    entry{MXK7_ERROR_INVALID_ARGUMENT, invalid_limits_record},
    entry{MXK7_ERROR_INVALID_ARGUMENT, missing_scan_callback},
    entry{MXK7_ERROR_INVALID_ARGUMENT, adapter_missing_posix},
    entry{MXK7_ERROR_INVALID_ARGUMENT, adapter_missing_windows},

    entry{MXK7_ERROR_OPEN_CAPTURE, capture_unavailable_posix, shape::detail},
    entry{MXK7_ERROR_OPEN_CAPTURE, capture_unavailable_windows, shape::detail},
    // Alone (what the capture calls say while nothing is loaded), or with the detail.
    entry{MXK7_ERROR_OPEN_CAPTURE, loader_failed_posix, shape::detail},
    entry{MXK7_ERROR_OPEN_CAPTURE, loader_failed_windows, shape::detail},

    entry{MXK7_ERROR_OPEN_ADAPTER, adapter_open_failed_posix, shape::detail},
    entry{MXK7_ERROR_OPEN_ADAPTER, adapter_open_failed_windows},
    entry{MXK7_ERROR_OPEN_ADAPTER, adapter_in_use_head, shape::detail},

    entry{MXK7_ERROR_OPEN_SLAVE, master_in_use},
    entry{MXK7_ERROR_OPEN_SLAVE, segment_full},
    entry{MXK7_ERROR_OPEN_SLAVE, position_not_found},
    entry{MXK7_ERROR_OPEN_SLAVE, no_pre_op},
    entry{MXK7_ERROR_OPEN_SLAVE, scan_no_slave},
    entry{MXK7_ERROR_OPEN_SLAVE, scan_slave_silent},
    entry{MXK7_ERROR_OPEN_SLAVE, scan_sii_unread, shape::detail},

    entry{MXK7_ERROR_OPEN_IDENTITY, not_a_gripper},

    entry{MXK7_ERROR_OPEN_ACTIVATION, invalid_pdo_assignment},
    entry{MXK7_ERROR_OPEN_ACTIVATION, unexpected_pdo_map},
    entry{MXK7_ERROR_OPEN_ACTIVATION, extra_pdo_not_empty},
    entry{MXK7_ERROR_OPEN_ACTIVATION, single_slot_refused},
    entry{MXK7_ERROR_OPEN_ACTIVATION, sync_manager_failed},
    entry{MXK7_ERROR_OPEN_ACTIVATION, no_safe_op},
    entry{MXK7_ERROR_OPEN_ACTIVATION, initial_write_failed},
    entry{MXK7_ERROR_OPEN_ACTIVATION, no_op},
    entry{MXK7_ERROR_OPEN_ACTIVATION, open_timed_out},
    entry{MXK7_ERROR_OPEN_ACTIVATION, cycle_timer_failed},

    entry{MXK7_ERROR_CONNECTION_LOST, slave_offline},
    entry{MXK7_ERROR_CONNECTION_LOST, feedback_missing},
    entry{MXK7_ERROR_CONNECTION_LOST, echo_timed_out},
    entry{MXK7_ERROR_CONNECTION_LOST, "", shape::ending, sticky_ending},

    entry{MXK7_ERROR_STALE_FEEDBACK, stale_feedback},

    entry{MXK7_ERROR_TIMEOUT, grip_timed_out},
    entry{MXK7_ERROR_TIMEOUT, grip_timed_out_unsent},

    entry{MXK7_ERROR_GRIPPER_FAULT, gripper_fault_head, shape::number, gripper_fault_tail},
};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Accepts one optional minus and then at least one digit, so "-3" passes while "", "-" and "+3"
// fail. The value is never converted, so a long run of digits cannot overflow.
bool is_number(std::string_view text) {
    if (!text.empty() && text.front() == '-') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (!is_digit(c)) {
            return false;
        }
    }
    return true;
}

bool matches(const entry& e, std::string_view text) {
    const std::string_view head = e.head;
    switch (e.form) {
        case shape::exact:
            return text == head;
        case shape::detail:
            return text.starts_with(head);
        case shape::ending:
            return text.ends_with(std::string_view(e.tail));
        case shape::number: {
            const std::string_view tail = e.tail;
            // The length test stops head and tail from sharing characters. "Gripper fault during
            // the grip" has 29 characters and satisfies both ends through one shared space, but 14
            // + 16 = 30 are needed; without the test the unsigned length below would wrap around.
            if (text.size() < head.size() + tail.size() || !text.starts_with(head) ||
                !text.ends_with(tail)) {
                return false;
            }
            // For "Gripper fault 12 during the grip" this takes 32 - 14 - 16 = 2 characters from
            // offset 14, "12".
            return is_number(text.substr(head.size(), text.size() - head.size() - tail.size()));
        }
    }
    return false;
}

}  // namespace

// Negative codes also classify correctly, since std::to_string writes the leading minus that
// is_number allows.
std::string gripper_fault(int code) {
    return gripper_fault_head + std::to_string(code) + gripper_fault_tail;
}

// The span views an array with static storage, so it stays valid after the call.
std::span<const entry> table() {
    return entries;
}

int kind_of(std::string_view text) {
    for (const entry& e : entries) {
        if (matches(e, text)) {
            return e.kind;
        }
    }
    return MXK7_ERROR_UNKNOWN;
}

}  // namespace k7::failure

extern "C" MXK7_API int MXK7_CALL mxk7_error_kind(const char* text) {
    // Building a std::string_view from a null pointer is undefined, so null is answered before the
    // conversion.
    return text != nullptr ? k7::failure::kind_of(text) : MXK7_ERROR_UNKNOWN;
}
