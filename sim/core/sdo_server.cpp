/*
 * Answers CoE SDO requests against the object dictionary, with at most one reply per request.
 * handle sorts a request by its command specifier and passes it to the upload or download side;
 * values too big for one mailbox go on as segments. That running transfer lives in upload_ or
 * download_, and a new initiate request or an abort from the master clears both, so at most one is
 * active. Downloaded values pass check_download as a whole before store writes them, and refusals
 * go out through abort, which replaces whatever reply was begun.
 */
#include "sdo_server.h"

#include <algorithm>

#include "wire.h"

namespace sim {

namespace {

// Offsets in the mailbox data, from the CoE header on.
constexpr std::size_t coe_header = 0;
// The CoE header takes bytes 0 and 1, so the SDO part starts here; its 8 bytes end at
// initiate_length, 2 + 8 = 10.
constexpr std::size_t command_at = 2;
constexpr std::size_t index_at = 3;
constexpr std::size_t subindex_at = 5;
constexpr std::size_t data_at = 6;          // expedited data or complete size
constexpr std::size_t normal_data_at = 10;  // data of a normal transfer
constexpr std::size_t segment_data_at = 3;  // data of a segment, right after the command
constexpr std::size_t initiate_length = 10;
// A shorter segment is still padded to 7 data bytes, which makes it 3 + 7 = 10 bytes, the same as
// an initiate message.
constexpr std::size_t min_segment_data = 7;

constexpr std::uint16_t sdo_response = 0x3000;  // CoE number 0, service 3

// A master that downloads without end must not make the log grow without bound.
constexpr std::size_t download_log_limit = 1000;

// Client command specifiers (bits 5-7 of the command byte).
constexpr int download_segment_request = 0;
constexpr int initiate_download_request = 1;
constexpr int initiate_upload_request = 2;
constexpr int upload_segment_request = 3;
constexpr int abort_request = 4;

// Same bit as toggle: it means complete access in an initiate request and the toggle in a segment
// request, so it can be read only once the specifier is known.
constexpr std::uint8_t complete_access = 0x10;
constexpr std::uint8_t toggle = 0x10;
constexpr std::uint8_t last_segment = 0x01;

std::vector<std::uint8_t>& start_reply(std::vector<std::uint8_t>& reply, std::size_t length) {
    reply.assign(length, 0);
    wire::put_u16(reply.data(), coe_header, sdo_response);
    return reply;
}

void put_address(std::vector<std::uint8_t>& reply, ObjectAddress address) {
    wire::put_u16(reply.data(), index_at, address.index);
    reply[subindex_at] = address.subindex;
}

}  // namespace

// Drops both transfers in progress but keeps the request and abort counts and the download log.
void SdoServer::reset() {
    upload_ = {};
    download_ = {};
}

void SdoServer::handle(const std::uint8_t* request, std::size_t length, AlState state,
                       std::size_t capacity, std::vector<std::uint8_t>& reply) {
    reply.clear();
    ++requests_;
    // Past this check the handlers may read bytes 0 to 9 without testing the length again.
    if (length < initiate_length) {
        // Too short for any SDO request: there is not even an object to name.
        abort(ObjectAddress{}, abort_code::unknown_command, reply);
        return;
    }
    const std::uint8_t command = request[command_at];
    switch (command >> 5) {
        case initiate_upload_request:
            upload(request, capacity, reply);
            return;
        case upload_segment_request:
            upload_segment(request, capacity, reply);
            return;
        case initiate_download_request:
            download(request, length, state, reply);
            return;
        case download_segment_request:
            download_segment(request, length, state, reply);
            return;
        case abort_request:
            upload_ = {};
            download_ = {};
            return;
        default:
            abort({wire::get_u16(request, index_at), request[subindex_at]},
                  abort_code::unknown_command, reply);
            return;
    }
}

void SdoServer::upload(const std::uint8_t* request, std::size_t capacity,
                       std::vector<std::uint8_t>& reply) {
    upload_ = {};
    download_ = {};
    const ObjectAddress address{wire::get_u16(request, index_at), request[subindex_at]};
    const ObjectEntry* entry = initiate(request, address, reply);
    if (entry == nullptr) {
        return;
    }
    const std::vector<std::uint8_t>& value = entry->value;
    // Values of 1 to 4 bytes fit in the reply itself. Bits 2 and 3 give the unused bytes: a 2-byte
    // value makes 0x43 | (2 << 2) = 0x4B. An empty value takes the normal path below, which can
    // state a size of 0.
    if (!value.empty() && value.size() <= 4) {
        start_reply(reply, initiate_length);
        reply[command_at] = static_cast<std::uint8_t>(0x43 | ((4 - value.size()) << 2));
        put_address(reply, address);
        std::copy(value.begin(), value.end(), reply.begin() + data_at);
        return;
    }
    // Normal upload: as much as the read mailbox holds; the rest follows in segments.
    const std::size_t room = capacity > normal_data_at ? capacity - normal_data_at : 0;
    // With a capacity of 128 the room is 118, so a 300-byte value sends 118 bytes here and keeps
    // 182 for upload_segment.
    const std::size_t first = std::min(room, value.size());
    start_reply(reply, normal_data_at + first);
    reply[command_at] = 0x41;
    put_address(reply, address);
    wire::put_u32(reply.data(), data_at, static_cast<std::uint32_t>(value.size()));
    std::copy(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(first),
              reply.begin() + normal_data_at);
    if (first < value.size()) {
        // The value is copied into the transfer, so a change to the object in the meantime doesn't
        // show in the segments still to come. The first segment must carry a toggle of 0.
        upload_ = Segmented{true, address, value, 0, first, false};
    }
}

const ObjectEntry* SdoServer::initiate(const std::uint8_t* request, ObjectAddress address,
                                       std::vector<std::uint8_t>& reply) {
    if ((request[command_at] & complete_access) != 0) {
        abort(address, abort_code::unsupported_access, reply);
        return nullptr;
    }
    const ObjectEntry* entry = dictionary_.find(address);
    if (entry == nullptr) {
        abort(
            address,
            dictionary_.has_index(address.index) ? abort_code::no_subindex : abort_code::no_object,
            reply);
    }
    return entry;
}

void SdoServer::upload_segment(const std::uint8_t* request, std::size_t capacity,
                               std::vector<std::uint8_t>& reply) {
    const bool toggled = (request[command_at] & toggle) != 0;
    if (!upload_.active) {
        abort(ObjectAddress{}, abort_code::unknown_command, reply);
        return;
    }
    if (toggled != upload_.toggle) {
        // Saved first because clearing upload_ wipes the address, and the abort still has to name
        // the object.
        const ObjectAddress address = upload_.address;
        upload_ = {};
        abort(address, abort_code::toggle_bit, reply);
        return;
    }
    const std::size_t room = capacity > segment_data_at ? capacity - segment_data_at : 0;
    const std::size_t left = upload_.data.size() - upload_.offset;
    // To go on with the 300-byte value above: capacity 128 leaves 125 bytes of room, so the first
    // segment takes 125 of the 182 left and the second the last 57, with command byte 0x11 for
    // toggle and last.
    const std::size_t count = std::min(room, left);
    const bool last = count == left;
    start_reply(reply, segment_data_at + std::max(count, min_segment_data));
    std::uint8_t command = toggled ? toggle : 0;
    // Bits 1 to 3 count the padding: a final segment of 3 bytes carries 7 - 3 = 4 there, which is
    // 0x08.
    if (count < min_segment_data) {
        command = static_cast<std::uint8_t>(command | ((min_segment_data - count) << 1));
    }
    if (last) {
        command |= last_segment;
    }
    reply[command_at] = command;
    const auto from = upload_.data.begin() + static_cast<std::ptrdiff_t>(upload_.offset);
    std::copy(from, from + static_cast<std::ptrdiff_t>(count), reply.begin() + segment_data_at);
    upload_.offset += count;
    upload_.toggle = !upload_.toggle;
    if (last) {
        upload_ = {};
    }
}

void SdoServer::download(const std::uint8_t* request, std::size_t length, AlState state,
                         std::vector<std::uint8_t>& reply) {
    upload_ = {};
    download_ = {};
    const std::uint8_t command = request[command_at];
    const ObjectAddress address{wire::get_u16(request, index_at), request[subindex_at]};
    const ObjectEntry* entry = initiate(request, address, reply);
    if (entry == nullptr) {
        return;
    }
    const bool expedited = (command & 0x02) != 0;
    const bool size_indicated = (command & 0x01) != 0;
    std::vector<std::uint8_t> value;
    if (expedited) {
        std::size_t count = 4;
        // Bits 2 and 3 hold the number of unused bytes, so command 0x2B gives 4 - 2 = 2. Without a
        // stated size the object's own size decides if it is 1 to 3 bytes; otherwise four bytes
        // are taken.
        if (size_indicated) {
            count = 4 - ((command >> 2) & 0x03);
        } else if (!entry->value.empty() && entry->value.size() < 4) {
            count = entry->value.size();
        }
        value.assign(request + data_at, request + data_at + count);
    } else {
        if (!size_indicated || length < normal_data_at) {
            abort(address, abort_code::length_mismatch, reply);
            return;
        }
        const std::size_t complete = wire::get_u32(request, data_at);
        const std::size_t present = length - normal_data_at;
        // When fewer bytes came than announced, they are copied out of the caller's buffer and the
        // transfer stays open. When more came, the surplus is cut off below.
        if (complete > present) {
            // The rest follows in download segments; the object is checked once whole.
            download_ =
                Segmented{true,
                          address,
                          std::vector<std::uint8_t>(request + normal_data_at, request + length),
                          complete,
                          0,
                          false};
            start_reply(reply, initiate_length);
            reply[command_at] = 0x60;
            put_address(reply, address);
            return;
        }
        value.assign(request + normal_data_at, request + normal_data_at + complete);
    }
    if (const std::uint32_t code = check_download(address, value, state); code != 0) {
        abort(address, code, reply);
        return;
    }
    store(address, std::move(value));
    start_reply(reply, initiate_length);
    reply[command_at] = 0x60;
    put_address(reply, address);
}

void SdoServer::download_segment(const std::uint8_t* request, std::size_t length, AlState state,
                                 std::vector<std::uint8_t>& reply) {
    const std::uint8_t command = request[command_at];
    const bool toggled = (command & toggle) != 0;
    if (!download_.active) {
        abort(ObjectAddress{}, abort_code::unknown_command, reply);
        return;
    }
    const ObjectAddress address = download_.address;
    if (toggled != download_.toggle) {
        download_ = {};
        abort(address, abort_code::toggle_bit, reply);
        return;
    }
    // handle guarantees at least 10 bytes, so the subtraction gives 7 or more. At exactly 7, bits
    // 1 to 3 tell how many are padding: command 0x0B means 7 - 5 = 2 bytes in the last segment.
    // Longer segments are taken whole.
    std::size_t count = length - segment_data_at;
    if (count <= min_segment_data) {
        count = min_segment_data - ((command >> 1) & 0x07);
    }
    download_.data.insert(download_.data.end(), request + segment_data_at,
                          request + segment_data_at + count);
    download_.toggle = !download_.toggle;
    start_reply(reply, initiate_length);
    reply[command_at] = static_cast<std::uint8_t>(0x20 | (toggled ? toggle : 0));
    // The transfer ends on the last-segment bit or once the announced size is reached, which
    // bounds what one download can pile up. Ending with any other size than announced is a
    // mismatch.
    if ((command & last_segment) == 0 && download_.data.size() < download_.expected) {
        return;
    }
    std::vector<std::uint8_t> value = std::move(download_.data);
    const std::size_t expected = download_.expected;
    // Cleared before the checks, so a refused download doesn't stay open.
    download_ = {};
    if (value.size() != expected) {
        abort(address, abort_code::length_mismatch, reply);
        return;
    }
    if (const std::uint32_t code = check_download(address, value, state); code != 0) {
        abort(address, code, reply);
        return;
    }
    store(address, std::move(value));
}

std::uint32_t SdoServer::check_download(ObjectAddress address,
                                        const std::vector<std::uint8_t>& value,
                                        AlState state) const {
    const ObjectEntry* entry = dictionary_.find(address);
    if (entry == nullptr) {
        return abort_code::no_object;
    }
    if (entry->access == ObjectAccess::read_only) {
        return abort_code::read_only;
    }
    if (value.size() > entry->value.size()) {
        return abort_code::length_too_high;
    }
    if (value.size() < entry->value.size()) {
        return abort_code::length_too_low;
    }
    if (entry->access == ObjectAccess::preop_write && state != AlState::preop) {
        return abort_code::device_state;
    }
    const bool assignment = address.index == 0x1C12 || address.index == 0x1C13;
    if (assignment && address.subindex == 0) {
        // The count may not name slots the object does not have.
        for (std::uint8_t slot = 1; slot <= value[0]; ++slot) {
            if (dictionary_.find({address.index, slot}) == nullptr) {
                return abort_code::value_too_high;
            }
        }
    } else if (assignment) {
        const std::uint16_t pdo = wire::get_u16(value.data(), 0);
        const std::uint16_t first = address.index == 0x1C12 ? 0x1600 : 0x1A00;
        // 0 passes for both objects. Otherwise the range is 0x1600 to 0x17FF for 0x1C12 and 0x1A00
        // to 0x1BFF for 0x1C13.
        if (pdo != 0 && (pdo < first || pdo > first + 0x1FF)) {
            return abort_code::value_range;
        }
    }
    return 0;
}

void SdoServer::store(ObjectAddress address, std::vector<std::uint8_t> value) {
    // The dictionary is written first because the value is then moved into the log. Once the log
    // is full the write still happens and just the record is skipped.
    dictionary_.set_value(address, value.data(), value.size());
    if (downloads_.size() < download_log_limit) {
        downloads_.push_back(ObjectValue{address, std::move(value)});
    }
}

void SdoServer::abort(ObjectAddress address, std::uint32_t code, std::vector<std::uint8_t>& reply) {
    ++aborts_;
    start_reply(reply, initiate_length);
    reply[command_at] = 0x80;
    put_address(reply, address);
    wire::put_u32(reply.data(), data_at, code);
}

}  // namespace sim
