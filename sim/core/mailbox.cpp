#include "mailbox.h"

#include "wire.h"

namespace sim {

namespace {

constexpr std::size_t header_length = 6;
constexpr std::uint8_t type_error = 0x00;
constexpr std::uint8_t type_coe = 0x03;
constexpr std::uint16_t coe_service_sdo_request = 2;
constexpr std::uint16_t coe_emergency = 0x1000;  // CoE number 0, service 1

// The emergency the gripper sends: a device-specific error code, the error register's
// manufacturer bit, and five manufacturer bytes ("K7", the message's serial number, 0, 0).
constexpr std::uint16_t emergency_error_code = 0xFF01;
constexpr std::uint8_t emergency_error_register = 0x80;

// Mailbox error replies: type 0, then the error record (0x0001) and its detail code.
constexpr std::uint16_t error_record = 0x0001;
constexpr std::uint16_t error_unsupported_protocol = 0x0002;
constexpr std::uint16_t error_service_not_supported = 0x0004;
constexpr std::uint16_t error_size_too_short = 0x0006;
constexpr std::uint16_t error_invalid_size = 0x0008;

// Replies waiting beyond this many are dropped: a master that never reads its mailbox
// must not make the simulator grow without bound.
constexpr std::size_t outbox_limit = 16;

}  // namespace

Mailbox::Mailbox(SdoServer& sdo, const SegmentConfig& config)
    : sdo_(sdo),
      delay_us_(std::uint64_t{config.mailbox_delay_ms} * 1000),
      emergencies_configured_(config.emergencies),
      emergencies_left_(config.emergencies) {}

void Mailbox::receive(const std::uint8_t* message, std::size_t write_size, std::size_t read_size,
                      AlState state, std::uint64_t now_us) {
    const std::uint64_t ready_us = now_us + delay_us_;
    if (write_size < header_length) {
        return;
    }
    const std::size_t length = wire::get_u16(message, 0);
    const std::uint8_t type = message[5] & 0x0F;
    const std::uint8_t counter = (message[5] >> 4) & 0x07;
    // A message with the counter of the one before is the master repeating a write whose
    // working counter it did not see: it was executed already.
    if (counter != 0 && counter == last_counter_) {
        return;
    }
    last_counter_ = counter;
    if (length + header_length > write_size) {
        queue_error(error_invalid_size, ready_us);
        return;
    }
    if (type != type_coe) {
        queue_error(error_unsupported_protocol, ready_us);
        return;
    }
    if (length < 2) {
        queue_error(error_size_too_short, ready_us);
        return;
    }
    const std::uint16_t service = wire::get_u16(message, header_length) >> 12;
    if (service != coe_service_sdo_request) {
        queue_error(error_service_not_supported, ready_us);
        return;
    }
    const std::size_t capacity = read_size > header_length ? read_size - header_length : 0;
    sdo_.handle(message + header_length, length, state, capacity, scratch_);
    if (scratch_.empty()) {
        return;
    }
    if (emergencies_left_ > 0) {
        if (emergencies_left_ != SegmentConfig::every_sdo_answer) {
            --emergencies_left_;
        }
        queue_emergency(ready_us);
    }
    queue(type_coe, scratch_, ready_us);
}

bool Mailbox::has_reply(std::uint64_t now_us) const {
    return !outbox_.empty() && outbox_.front().ready_us <= now_us;
}

void Mailbox::queue(std::uint8_t type, const std::vector<std::uint8_t>& data,
                    std::uint64_t ready_us) {
    if (outbox_.size() >= outbox_limit) {
        return;
    }
    reply_counter_ = reply_counter_ >= 7 ? 1 : static_cast<std::uint8_t>(reply_counter_ + 1);
    std::vector<std::uint8_t> message(header_length + data.size(), 0);
    wire::put_u16(message.data(), 0, static_cast<std::uint16_t>(data.size()));
    message[5] = static_cast<std::uint8_t>(type | (reply_counter_ << 4));
    std::copy(data.begin(), data.end(), message.begin() + header_length);
    outbox_.push_back(Reply{std::move(message), ready_us});
}

void Mailbox::queue_error(std::uint16_t detail, std::uint64_t ready_us) {
    std::vector<std::uint8_t> data(4, 0);
    wire::put_u16(data.data(), 0, error_record);
    wire::put_u16(data.data(), 2, detail);
    queue(type_error, data, ready_us);
}

// CoE header, error code, error register, five manufacturer bytes.
void Mailbox::queue_emergency(std::uint64_t ready_us) {
    ++emergencies_sent_;
    std::vector<std::uint8_t> data(10, 0);
    wire::put_u16(data.data(), 0, coe_emergency);
    wire::put_u16(data.data(), 2, emergency_error_code);
    data[4] = emergency_error_register;
    data[5] = 'K';
    data[6] = '7';
    data[7] = static_cast<std::uint8_t>(emergencies_sent_);
    queue(type_coe, data, ready_us);
}

std::vector<std::uint8_t> Mailbox::take_reply() {
    last_reply_ = std::move(outbox_.front().message);
    outbox_.pop_front();
    return last_reply_;
}

void Mailbox::reset() {
    outbox_.clear();
    last_reply_.clear();
    last_counter_ = 0;
    reply_counter_ = 0;
    sdo_.reset();
}

void Mailbox::power_up() {
    reset();
    emergencies_left_ = emergencies_configured_;
}

}  // namespace sim
