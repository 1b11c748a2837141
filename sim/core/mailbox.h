// The mailbox protocol layer of the gripper: message header, counters, repeated
// messages, mailbox error replies, and the queue of replies waiting for an empty read
// mailbox. CoE SDO requests go to the SDO server. Like real firmware it may take time to
// answer, and it may put an emergency message in front of an SDO answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "sdo_server.h"

namespace sim {

class Mailbox {
  public:
    Mailbox(SdoServer& sdo, const SegmentConfig& config);

    // A message the master wrote into the write mailbox (write_size bytes in all) at
    // now_us; replies are built to fit a read mailbox of read_size bytes.
    void receive(const std::uint8_t* message, std::size_t write_size, std::size_t read_size,
                 AlState state, std::uint64_t now_us);
    // Whether a reply is ready to go into the read mailbox at now_us.
    bool has_reply(std::uint64_t now_us) const;
    // Takes the next reply out of the queue; it becomes the one a repeat request resends.
    std::vector<std::uint8_t> take_reply();
    const std::vector<std::uint8_t>& last_reply() const { return last_reply_; }
    // The mailbox starts afresh (the slave passed through INIT).
    void reset();
    // As after power-on: also the emergencies to send are those configured.
    void power_up();

    unsigned long emergencies_sent() const { return emergencies_sent_; }

  private:
    struct Reply {
        std::vector<std::uint8_t> message;
        std::uint64_t ready_us;
    };
    void queue(std::uint8_t type, const std::vector<std::uint8_t>& data, std::uint64_t ready_us);
    void queue_error(std::uint16_t detail, std::uint64_t ready_us);
    void queue_emergency(std::uint64_t ready_us);

    SdoServer& sdo_;
    std::uint64_t delay_us_;
    std::uint32_t emergencies_configured_;
    std::uint32_t emergencies_left_;
    std::deque<Reply> outbox_;
    std::vector<std::uint8_t> last_reply_;
    std::vector<std::uint8_t> scratch_;
    std::uint8_t last_counter_ = 0;
    std::uint8_t reply_counter_ = 0;
    unsigned long emergencies_sent_ = 0;
};

}  // namespace sim
