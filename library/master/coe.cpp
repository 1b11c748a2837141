// CoE mailbox primitives and single-message SDO uploads and downloads.
#include "coe.h"

#include <cstring>

#include "datagram.h"
#include "registers.h"
#include "timer.h"
#include "wire.h"

namespace {

constexpr int largest_mailbox = 1486;
constexpr int mailbox_header = 6;
constexpr int request_length = 16;  // mailbox header, CoE header, SDO command, index, data

constexpr std::uint16_t register_sm0_status =
    ecat_register::sm_register(0, ecat_register::sm_status);
constexpr std::uint16_t register_sm1_status =
    ecat_register::sm_register(1, ecat_register::sm_status);
constexpr std::uint8_t mailbox_full = ecat_register::sm_status_mailbox_full;
constexpr int write_timeout_us = ecat_timeout_us::write;
constexpr int read_timeout_us = ecat_timeout_us::read;
constexpr int poll_interval_us = 10;

constexpr std::uint8_t mailbox_type_error = 0;
constexpr std::uint8_t mailbox_type_coe = 3;
constexpr std::uint16_t coe_sdo_request = 0x2000;
// CoE services (bits 12-15 of the CoE header).
constexpr std::uint8_t coe_service_emergency = 1;
constexpr std::uint8_t coe_service_sdo_request = 2;
constexpr std::uint8_t coe_service_sdo_response = 3;
constexpr std::uint8_t sdo_upload = 0x40;
constexpr std::uint8_t sdo_download_expedited = 0x23;
constexpr std::uint8_t sdo_download_normal = 0x21;
constexpr std::uint8_t sdo_complete_access = 0x10;
// Command bits 5-7 of an answer.
constexpr std::uint8_t sdo_upload_response = 2;
constexpr std::uint8_t sdo_download_response = 3;
constexpr std::uint8_t sdo_abort = 4;
// Messages a discard reads at most: more than a slave queues (an emergency in front of each
// of a few answers), and a bound for one whose mailbox never runs empty.
constexpr int stale_messages_limit = 16;
// A transfer whose answer did not come is made once more, with a new counter.
constexpr int transfer_attempts = 2;
constexpr std::uint8_t sdo_expedited_flag = 0x02;

bool usable_length(int length) {
    return length >= 1 && length <= largest_mailbox;
}

bool known_slave(const ecat_context_record* context, std::uint16_t slave) {
    return slave < context->max_slaves && slave < ecat_max_slaves;
}

// A transfer needs both mailboxes; a record that discovery has not prepared has length 0.
bool has_mailboxes(const ecat_slave_record& record) {
    return record.mbx_write_length != 0 && record.mbx_read_length != 0;
}

std::uint32_t wait_time(int timeout) {
    return timeout > 0 ? static_cast<std::uint32_t>(timeout) : 0U;
}

// Reads the SyncManager status byte until `ready` says go or the time is up. Returns the
// last status byte read (0 when no read was answered) and whether a read said go.
bool wait_mailbox(ecat_context_record* context, std::uint16_t station_address,
                  std::uint16_t status_register, bool want_full, int timeout,
                  std::uint8_t& last_status) {
    deadline until{};
    timer_start(&until, wait_time(timeout));
    last_status = 0;
    for (;;) {
        const int wkc = port_FPRD(context->port, station_address, status_register, 1, &last_status,
                                  read_timeout_us);
        const bool full = (last_status & mailbox_full) != 0;
        if (wkc > 0 && full == want_full) {
            return true;
        }
        busy_sleep_us(poll_interval_us);
        if (timer_is_expired(&until)) {
            return false;
        }
    }
}

std::uint8_t answer_type(const unsigned char* answer) {
    return answer[5] & 0x0F;
}

std::uint8_t answer_kind(const unsigned char* answer) {
    return answer[8] >> 5;
}

std::uint8_t coe_service(const unsigned char* message) {
    return static_cast<std::uint8_t>(wire::get_u16(message, 6) >> 12);
}

bool is_emergency(const unsigned char* message) {
    return answer_type(message) == mailbox_type_coe &&
           coe_service(message) == coe_service_emergency;
}

// The answer to a transfer of (index, subindex) whose response has the command bits 5-7
// `response` (upload or download response): that response for that object, or an abort for
// it, which slaves send as an SDO request or as a response. A download response is no
// answer to an upload, nor an upload response to a download, even for the same object: it
// is the late answer of another transfer.
bool answers(const unsigned char* message, std::uint8_t response, std::uint16_t index,
             std::uint8_t subindex) {
    if (answer_type(message) != mailbox_type_coe || wire::get_u16(message, 9) != index ||
        message[11] != subindex) {
        return false;
    }
    const std::uint8_t service = coe_service(message);
    const std::uint8_t kind = answer_kind(message);
    return (service == coe_service_sdo_response && (kind == response || kind == sdo_abort)) ||
           (service == coe_service_sdo_request && kind == sdo_abort);
}

// Drops the messages left in the read mailbox by earlier transfers (a late answer, one
// repeated, emergencies, which are counted) until a read finds it empty. A slave controller
// lets the master read its mailbox only when it is full and answers a read of an empty one
// with working counter 0, which the port reports at once; a read that is answered holds a
// real message.
void discard_stale_answers(ecat_context_record* context, const ecat_slave_record& record) {
    if (!usable_length(record.mbx_read_length)) {
        return;
    }
    for (int read = 0; read < stale_messages_limit; ++read) {
        unsigned char answer[largest_mailbox] = {};
        if (port_FPRD(context->port, record.station_address, record.mbx_read_address,
                      record.mbx_read_length, answer, read_timeout_us) <= 0) {
            return;
        }
        if (is_emergency(answer)) {
            ++context->emergency_count;
        }
    }
}

enum class answer_outcome {
    answered,  // the answer is in the buffer
    refused,   // a mailbox error reply: the slave will not answer this request
    missing,   // no answer within the time-out, or it was lost on its way: ask again
};

// Reads the read mailbox until it holds the answer to the transfer of (index, subindex),
// within the one time-out: a message in its place (an emergency, another object's or
// another transfer's answer, a message of another protocol) is consumed and the next one
// awaited. Right after the request a slow slave's read mailbox is still empty, or holds
// what its firmware queued before the answer; the status poll waits that out. A read of
// the mailbox that gets no reply may or may not have emptied it: while the status shows it
// full the message is still there and read again; once a status read shows it empty after
// such a read, the message is gone for good and waiting on cannot bring it back.
answer_outcome receive_answer(ecat_context_record* context, std::uint16_t slave,
                              std::uint8_t response, std::uint16_t index, std::uint8_t subindex,
                              unsigned char (&answer)[largest_mailbox], int timeout) {
    const ecat_slave_record& record = context->slaves[slave];
    if (!usable_length(record.mbx_read_length)) {
        return answer_outcome::missing;
    }
    deadline until{};
    timer_start(&until, wait_time(timeout));
    bool read_unanswered = false;
    for (;;) {
        // After a read without reply the mailbox is read again at once: a slave answers a
        // read of its emptied mailbox with working counter 0.
        std::uint8_t status = 0;
        if (!read_unanswered &&
            !wait_mailbox(context, record.station_address, register_sm1_status, true,
                          static_cast<int>(timer_remaining_us(&until)), status) &&
            (status & mailbox_full) == 0) {
            return answer_outcome::missing;
        }
        std::memset(answer, 0, sizeof answer);
        const int wkc = port_FPRD(context->port, record.station_address, record.mbx_read_address,
                                  record.mbx_read_length, answer, read_timeout_us);
        if (wkc <= 0) {
            if (read_unanswered && wkc == 0) {
                return answer_outcome::missing;  // emptied by the read whose reply was lost
            }
            read_unanswered = true;
        } else {
            read_unanswered = false;
            if (answer_type(answer) == mailbox_type_error) {
                return answer_outcome::refused;
            }
            if (answers(answer, response, index, subindex)) {
                return answer_outcome::answered;
            }
            if (is_emergency(answer)) {
                ++context->emergency_count;
            }
        }
        if (timer_is_expired(&until)) {
            return answer_outcome::missing;
        }
    }
}

void put_request_header(unsigned char* message, std::uint16_t length, std::uint8_t command,
                        std::uint16_t index, std::uint8_t subindex) {
    wire::put_u16(message, 0, length);
    wire::put_u16(message, 2, 0);
    wire::put_u8(message, 4, 0);
    wire::put_u8(message, 5, mailbox_type_coe);
    wire::put_u16(message, 6, coe_sdo_request);
    wire::put_u8(message, 8, command);
    wire::put_u16(message, 9, index);
    wire::put_u8(message, 11, subindex);
}

// One SDO transfer: the left-overs discarded, the request sent, its answer awaited (see
// receive_answer). When the request could not be placed or its answer did not come, the
// whole transfer is made once more, with a new counter, so that a slave that served the
// first request and lost only its answer serves the second too; uploads and the downloads
// of this system (counts written to their value) give the same result twice. The discard
// in front of the second attempt drops a late answer to the first. True with the answer
// (a response or an abort) in `answer`.
bool transfer(ecat_context_record* context, std::uint16_t slave, unsigned char* request,
              std::uint16_t length, std::uint8_t response, std::uint16_t index,
              std::uint8_t subindex, unsigned char (&answer)[largest_mailbox], int timeout) {
    const ecat_slave_record& record = context->slaves[slave];
    for (int attempt = 0; attempt < transfer_attempts; ++attempt) {
        discard_stale_answers(context, record);
        if (coe_mailbox_send(context, slave, request, length, timeout) <= 0) {
            continue;
        }
        switch (receive_answer(context, slave, response, index, subindex, answer, timeout)) {
            case answer_outcome::answered:
                return true;
            case answer_outcome::refused:
                return false;
            case answer_outcome::missing:
                break;
        }
    }
    return false;
}

}  // namespace

int coe_mailbox_send(ecat_context_record* context, std::uint16_t slave, unsigned char* message,
                     std::uint16_t length, int timeout) {
    if (!known_slave(context, slave)) {
        return 0;
    }
    const ecat_slave_record& record = context->slaves[slave];
    const int write_length = record.mbx_write_length;
    if (!usable_length(write_length) || write_length < length) {
        return 0;
    }
    // Counters run 1..7; 0 is never sent.
    std::uint8_t counter = static_cast<std::uint8_t>(context->mailbox_counter[slave] + 1);
    if (counter > 7) {
        counter = 1;
    }
    context->mailbox_counter[slave] = counter;
    message[4] = 0;
    message[5] = static_cast<std::uint8_t>((message[5] & 0x0F) | (counter << 4));

    std::uint8_t last_status = 0;
    if (!wait_mailbox(context, record.station_address, register_sm0_status, false, timeout,
                      last_status) &&
        (last_status & mailbox_full) != 0) {
        return 0;
    }
    // The whole mailbox is written, so the slave sees its last byte written. A write that
    // gets no reply is made again with the same counter: if the first one landed, the slave
    // takes the second for a repeat and drops it, or refuses it (working counter 0) because
    // the first still fills the mailbox, which also means it landed.
    unsigned char buffer[largest_mailbox] = {};
    std::memcpy(buffer, message, length);
    int result = no_frame;
    for (int attempt = 0; attempt < register_attempts; ++attempt) {
        result = port_FPWR(context->port, record.station_address, record.mbx_write_address,
                           static_cast<std::uint16_t>(write_length), buffer, write_timeout_us);
        if (result > 0) {
            return result;
        }
        if (result == 0) {
            return attempt > 0 ? 1 : 0;
        }
    }
    return result;
}

int coe_mailbox_receive(ecat_context_record* context, std::uint16_t slave, unsigned char* buffer,
                        int timeout) {
    if (!known_slave(context, slave)) {
        return 0;
    }
    const ecat_slave_record& record = context->slaves[slave];
    if (!usable_length(record.mbx_read_length)) {
        return 0;
    }
    std::uint8_t last_status = 0;
    if (!wait_mailbox(context, record.station_address, register_sm1_status, true, timeout,
                      last_status) &&
        (last_status & mailbox_full) == 0) {
        return 0;
    }
    return port_FPRD(context->port, record.station_address, record.mbx_read_address,
                     record.mbx_read_length, buffer, read_timeout_us);
}

int coe_sdo_read(ecat_context_record* context, std::uint16_t slave, std::uint16_t index,
                 std::uint8_t subindex, bool complete_access, int* size, void* buffer,
                 int timeout) {
    const std::uint16_t capacity = static_cast<std::uint16_t>(*size);
    *size = 0;
    if (!known_slave(context, slave)) {
        return 0;
    }
    const ecat_slave_record& record = context->slaves[slave];
    if (!has_mailboxes(record)) {
        return 0;
    }
    unsigned char request[request_length] = {};
    put_request_header(request, 10, complete_access ? sdo_upload | sdo_complete_access : sdo_upload,
                       index, subindex);
    unsigned char answer[largest_mailbox] = {};
    if (!transfer(context, slave, request, request_length, sdo_upload_response, index, subindex,
                  answer, timeout) ||
        answer_kind(answer) == sdo_abort) {
        return 0;
    }
    auto* out = static_cast<unsigned char*>(buffer);
    const std::uint8_t command = answer[8];
    if ((command & sdo_expedited_flag) != 0) {
        int count = 4 - ((command >> 2) & 3);
        if (count > capacity) {
            count = capacity;
        }
        if (count > 0) {
            std::memcpy(out, answer + 12, static_cast<std::size_t>(count));
        }
        *size = count;
        return 1;
    }
    // Normal upload: the data follow the 16-byte header and must lie within the mailbox.
    const int length = wire::get_u16(answer, 0);
    if (length <= 9 || length + mailbox_header > record.mbx_read_length) {
        return 0;
    }
    int count = length - 10;
    if (count > capacity) {
        count = capacity;
    }
    if (count > 0) {
        std::memcpy(out, answer + 16, static_cast<std::size_t>(count));
    }
    *size = count;
    return 1;
}

int coe_sdo_write(ecat_context_record* context, std::uint16_t slave, std::uint16_t index,
                  std::uint8_t subindex, bool complete_access, int size, const void* data,
                  int timeout) {
    if (!known_slave(context, slave) || size < 1) {
        return 0;
    }
    const ecat_slave_record& record = context->slaves[slave];
    if (!has_mailboxes(record)) {
        return 0;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    const std::uint8_t access = complete_access ? sdo_complete_access : 0;
    unsigned char message[largest_mailbox] = {};
    int message_length = request_length;
    if (size > 4) {
        // Refused before anything is sent when it cannot fit the write mailbox (nor, for a
        // mailbox too large to be usable, the message buffer).
        if (size > record.mbx_write_length - request_length ||
            size > largest_mailbox - request_length) {
            return 0;
        }
        put_request_header(message, static_cast<std::uint16_t>(size + 10),
                           sdo_download_normal | access, index, subindex);
        wire::put_u32(message, 12, static_cast<std::uint32_t>(size));
        std::memcpy(message + 16, bytes, static_cast<std::size_t>(size));
        message_length = size + request_length;
    } else {
        put_request_header(
            message, 10,
            static_cast<std::uint8_t>(sdo_download_expedited | access | ((4 - size) << 2)), index,
            subindex);
        std::memcpy(message + 12, bytes, static_cast<std::size_t>(size));
    }
    unsigned char answer[largest_mailbox] = {};
    if (!transfer(context, slave, message, static_cast<std::uint16_t>(message_length),
                  sdo_download_response, index, subindex, answer, timeout)) {
        return 0;
    }
    return answer_kind(answer) == sdo_download_response ? 1 : 0;
}
