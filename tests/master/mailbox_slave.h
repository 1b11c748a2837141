// A scripted slave for the CoE tests: SyncManager 0 and 1 status registers and the two
// mailboxes of station 0x1001, with each request answered by a script, so every answer
// byte and every unanswered status read is the test's choice.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "loopback_capture.h"

namespace loopback {

struct datagram_seen {
    std::uint8_t command;
    std::uint16_t ado;
    std::uint16_t length;
    std::vector<std::uint8_t> data;
};

class MailboxSlave {
  public:
    static constexpr std::uint16_t station = 0x1001;
    static constexpr std::uint16_t write_mailbox = 0x1000;
    static constexpr std::uint16_t read_mailbox = 0x1080;

    using script = std::function<std::optional<std::vector<std::uint8_t>>(
        const std::vector<std::uint8_t>& request)>;

    // Serves the slave on the capture; `answer` gets each mailbox written and returns the
    // answer to put in the read mailbox, or nothing.
    MailboxSlave(Capture& capture, script answer);

    bool write_mailbox_always_full = false;
    bool sm0_status_unanswered = false;
    bool sm1_status_unanswered = false;
    // Messages the slave puts into its read mailbox ahead of the script's answer to the
    // next request (emergencies, say); each is read on its own.
    std::vector<std::vector<std::uint8_t>> before_next_answer;
    // A message that takes the place of each one read, without end (empty: none).
    std::vector<std::uint8_t> endless;
    // The next writes of the write mailbox, and reads of the read mailbox, whose reply is
    // lost: before the slave sees them, or (`..._served`) after it took the message.
    int lost_mailbox_writes = 0;
    bool lost_writes_served = false;
    int lost_mailbox_reads = 0;
    bool lost_reads_served = false;

    // Puts a message into the read mailbox now, behind those already waiting.
    void post(std::vector<std::uint8_t> message);
    // Messages still waiting in the read mailbox.
    std::size_t waiting() const;

    std::vector<datagram_seen> datagrams() const;
    std::vector<std::vector<std::uint8_t>> requests() const;
    void clear();

  private:
    std::vector<std::uint8_t> handle(const std::vector<std::uint8_t>& sent);

    script answer_;
    std::uint8_t last_counter_ = 0;
    std::deque<std::vector<std::uint8_t>> outbox_;
    std::vector<datagram_seen> datagrams_;
    std::vector<std::vector<std::uint8_t>> requests_;
};

// An answer as the gripper would put it in its read mailbox: mailbox header (length,
// address 0, channel 0, type/counter byte), then `body` from offset 6.
std::vector<std::uint8_t> mailbox_answer(std::uint16_t length, std::uint8_t type_byte,
                                         std::vector<std::uint8_t> body);

}  // namespace loopback
