// Test side of the simulator core: a master made of hand-built EtherCAT frames, as a
// master would put them on the wire, driving a sim::Segment in process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ethercat_frames.h"
#include "segment.h"
#include "wire.h"

namespace simtest {

// The frames themselves: the tests' shared codec.
using namespace ethercat_frames;

// A mailbox reply, split into the fields the tests look at.
struct MailboxReply {
    std::vector<std::uint8_t> bytes;  // the whole read mailbox
    std::uint16_t length() const { return wire::get_u16(bytes.data(), 0); }
    std::uint8_t type() const { return bytes[5] & 0x0F; }
    std::uint8_t counter() const { return (bytes[5] >> 4) & 0x07; }
    std::uint16_t coe() const { return wire::get_u16(bytes.data(), 6); }
    std::uint8_t command() const { return bytes[8]; }
    std::uint16_t index() const { return wire::get_u16(bytes.data(), 9); }
    std::uint8_t subindex() const { return bytes[11]; }
    std::uint32_t abort_code() const { return wire::get_u32(bytes.data(), 12); }
};

// A master made of hand-built frames: the helpers below speak to slave 0x1001 (or to
// the station given by assign_station) through whatever carries the frames.
class FrameMaster {
  public:
    virtual ~FrameMaster() = default;
    // One frame out; its reply, or nothing when no frame came back.
    virtual std::optional<std::vector<Datagram>> send(const std::vector<Datagram>& datagrams) = 0;
    virtual void wait_ms(std::uint64_t ms) = 0;

    // One datagram: its reply (working counter 0xFFFF when the frame did not come back).
    Datagram one(std::uint8_t command, std::uint16_t adp, std::uint16_t ado,
                 std::vector<std::uint8_t> data) {
        const auto reply = send({Datagram{command, adp, ado, std::move(data)}});
        if (!reply || reply->empty()) {
            Datagram lost;
            lost.wkc = 0xFFFF;
            return lost;
        }
        return reply->front();
    }

    int fpwr(std::uint16_t ado, std::vector<std::uint8_t> data) {
        return one(FPWR, station, ado, std::move(data)).wkc;
    }
    std::vector<std::uint8_t> fprd(std::uint16_t ado, std::size_t length, int* wkc = nullptr) {
        const Datagram reply = one(FPRD, station, ado, std::vector<std::uint8_t>(length, 0));
        if (wkc != nullptr) {
            *wkc = reply.wkc;
        }
        return reply.data;
    }
    std::uint16_t read16(std::uint16_t ado) { return wire::get_u16(fprd(ado, 2).data(), 0); }
    std::uint16_t al_status() { return read16(0x0130); }
    void request(std::uint16_t state) { fpwr(0x0120, u16_bytes(state)); }

    // Station address 0x1001 for the slave at `position`, the way a master gives it.
    void assign_station(int position = 0, std::uint16_t address = 0x1001) {
        one(APWR, static_cast<std::uint16_t>(-position), 0x0010, u16_bytes(address));
        station = address;
    }

    void configure_mailboxes() {
        fpwr(0x0800, {0x00, 0x10, 0x80, 0x00, 0x26, 0x00, 0x01, 0x00});
        fpwr(0x0808, {0x80, 0x10, 0x80, 0x00, 0x22, 0x00, 0x01, 0x00});
    }
    void configure_process_data() {
        fpwr(0x0810, {0x00, 0x11, 26, 0x00, 0x64, 0x00, 0x01, 0x00});
        fpwr(0x0818, {0x00, 0x14, 26, 0x00, 0x20, 0x00, 0x01, 0x00});
    }

    // Writes a whole request into the write mailbox (SM0 at 0x1000, 128 bytes).
    int mailbox_write(std::vector<std::uint8_t> message) {
        message.resize(128, 0);
        return fpwr(0x1000, std::move(message));
    }
    // The read mailbox, when it is full.
    std::optional<MailboxReply> mailbox_read() {
        int wkc = 0;
        std::vector<std::uint8_t> bytes = fprd(0x1080, 128, &wkc);
        if (wkc != 1) {
            return std::nullopt;
        }
        return MailboxReply{bytes};
    }

    std::vector<std::uint8_t> sdo_request(std::uint8_t command, std::uint16_t index,
                                          std::uint8_t subindex,
                                          const std::vector<std::uint8_t>& tail = {0, 0, 0, 0}) {
        std::vector<std::uint8_t> message(12 + tail.size(), 0);
        wire::put_u16(message.data(), 0, static_cast<std::uint16_t>(6 + tail.size()));
        message[5] = static_cast<std::uint8_t>(0x03 | (next_counter() << 4));
        wire::put_u16(message.data(), 6, 0x2000);
        message[8] = command;
        wire::put_u16(message.data(), 9, index);
        message[11] = subindex;
        std::copy(tail.begin(), tail.end(), message.begin() + 12);
        return message;
    }

    std::optional<MailboxReply> sdo(const std::vector<std::uint8_t>& request) {
        if (mailbox_write(request) != 1) {
            return std::nullopt;
        }
        return mailbox_read();
    }
    std::optional<MailboxReply> upload(std::uint16_t index, std::uint8_t subindex) {
        return sdo(sdo_request(0x40, index, subindex));
    }
    std::optional<MailboxReply> download(std::uint16_t index, std::uint8_t subindex,
                                         const std::vector<std::uint8_t>& value) {
        if (value.size() <= 4) {
            std::vector<std::uint8_t> data = value;
            data.resize(4, 0);
            const auto command = static_cast<std::uint8_t>(0x23 | ((4 - value.size()) << 2));
            return sdo(sdo_request(command, index, subindex, data));
        }
        std::vector<std::uint8_t> tail(4, 0);
        wire::put_u32(tail.data(), 0, static_cast<std::uint32_t>(value.size()));
        tail.insert(tail.end(), value.begin(), value.end());
        return sdo(sdo_request(0x21, index, subindex, tail));
    }

    // INIT to PRE-OP with the mailboxes preset as from the EEPROM.
    void to_preop() {
        assign_station();
        request(0x02);
    }
    // Through SAFE-OP into OP with process data as the backend sets it up.
    void to_op() {
        to_preop();
        configure_process_data();
        request(0x04);
        write_outputs(query());
        request(0x08);
    }

    static std::vector<std::uint8_t> query() {
        std::vector<std::uint8_t> image(26, 0);
        image[0] = 0x18;
        image[2] = 0xA0;
        return image;
    }
    static std::vector<std::uint8_t> move(std::uint8_t code, std::uint16_t position,
                                          std::uint16_t speed, std::uint8_t torque) {
        std::vector<std::uint8_t> image = query();
        image[2] = code;
        wire::put_u16(image.data(), 3, position);
        wire::put_u16(image.data(), 5, speed);
        image[7] = torque;
        return image;
    }
    int write_outputs(const std::vector<std::uint8_t>& image) { return fpwr(0x1100, image); }
    std::vector<std::uint8_t> read_inputs() { return fprd(0x1400, 26); }

    std::uint16_t station = 0;

  private:
    std::uint8_t next_counter() {
        counter_ = counter_ >= 7 ? 1 : static_cast<std::uint8_t>(counter_ + 1);
        return counter_;
    }
    std::uint8_t counter_ = 0;
};

// Drives one segment in-process with a clock of its own (starting at 1 s).
class SegmentDriver : public FrameMaster {
  public:
    explicit SegmentDriver(const sim::SegmentConfig& config = {}) : segment(config) {}

    sim::Segment segment;
    std::uint64_t now_us = 1'000'000;
    std::vector<std::uint8_t> last_reply;

    void wait_ms(std::uint64_t ms) override { now_us += ms * 1000; }

    std::optional<std::vector<Datagram>> send(const std::vector<Datagram>& datagrams) override {
        const std::vector<std::uint8_t> frame = build_frame(datagrams);
        std::vector<std::uint8_t> reply(frame.size() + 64);
        const std::size_t length =
            segment.process(frame.data(), frame.size(), reply.data(), reply.size(), now_us);
        if (length == 0) {
            return std::nullopt;
        }
        reply.resize(length);
        last_reply = reply;
        return parse_frame(reply);
    }
};

}  // namespace simtest
