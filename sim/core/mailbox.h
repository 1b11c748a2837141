// The mailbox protocol layer of the gripper: message header, counters, repeated
// messages, mailbox error replies, and the queue of replies waiting for an empty read
// mailbox. CoE SDO requests go to the SDO server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "sdo_server.h"

namespace sim {

class Mailbox {
  public:
    explicit Mailbox(SdoServer& sdo) : sdo_(sdo) {}

    // A message the master wrote into the write mailbox (write_size bytes in all); replies
    // are built to fit a read mailbox of read_size bytes.
    void receive(const std::uint8_t* message, std::size_t write_size, std::size_t read_size,
                 AlState state);
    bool has_reply() const { return !outbox_.empty(); }
    // Takes the next reply out of the queue; it becomes the one a repeat request resends.
    std::vector<std::uint8_t> take_reply();
    const std::vector<std::uint8_t>& last_reply() const { return last_reply_; }
    // The mailbox starts afresh (the slave passed through INIT).
    void reset();

  private:
    void queue(std::uint8_t type, const std::vector<std::uint8_t>& data);
    void queue_error(std::uint16_t detail);

    SdoServer& sdo_;
    std::deque<std::vector<std::uint8_t>> outbox_;
    std::vector<std::uint8_t> last_reply_;
    std::vector<std::uint8_t> scratch_;
    std::uint8_t last_counter_ = 0;
    std::uint8_t reply_counter_ = 0;
};

}  // namespace sim
