/*
 * Plays one mailbox station behind the capture: each sent frame is decoded, matched by station,
 * command and address, and answered from a first-in, first-out outbox that the script fills. All
 * this happens inside the responder, on the thread that sends. The outbox and the public switches
 * have no lock, so tests must change them only while no frame is being sent.
 */
#include "mailbox_slave.h"

namespace loopback {

MailboxSlave::MailboxSlave(Capture& capture, script answer) : answer_(std::move(answer)) {
    // Captures `this`, so the slave must stay alive for as long as the port may send.
    capture.set_responder([this](const frame& sent) {
        std::vector<frame> shown;
        frame reply = handle(sent);
        // An empty result from handle() means silence: the capture shows nothing and the port gets
        // no reply.
        if (!reply.empty()) {
            shown.push_back(std::move(reply));
        }
        return shown;
    });
}

std::vector<std::uint8_t> MailboxSlave::handle(const std::vector<std::uint8_t>& sent) {
    const ethercat_frames::Datagram sent_one = ethercat_frames::sent_datagram(sent);
    const std::uint8_t command = sent_one.command;
    const std::uint16_t adp = sent_one.adp;
    const std::uint16_t ado = sent_one.ado;
    const auto length = static_cast<std::uint16_t>(sent_one.data.size());
    const std::vector<std::uint8_t>& data = sent_one.data;
    // Recorded before any filtering, so datagrams for other stations and unanswered ones are
    // listed too.
    datagrams_.push_back({command, ado, length, data});
    if (adp != station) {
        return {};
    }
    if (command == ethercat_frames::FPRD && ado == 0x0805) {
        if (sm0_status_unanswered) {
            return {};
        }
        return reply_to(sent, 1,
                        {static_cast<std::uint8_t>(write_mailbox_always_full ? 0x08 : 0x00)});
    }
    if (command == ethercat_frames::FPRD && ado == 0x080D) {
        if (sm1_status_unanswered) {
            return {};
        }
        // 0x08 is the mailbox-full bit, set while at least one message waits.
        return reply_to(sent, 1, {static_cast<std::uint8_t>(outbox_.empty() ? 0x00 : 0x08)});
    }
    if (command == ethercat_frames::FPWR && ado == write_mailbox) {
        const bool lost = lost_mailbox_writes > 0;
        if (lost) {
            --lost_mailbox_writes;
            // Not served, the request leaves no trace and a resend counts as new. Served, it is
            // processed and only the reply is withheld, so a resend with the same counter is a
            // repeat.
            if (!lost_writes_served) {
                return {};
            }
        }
        requests_.push_back(data);
        // As firmware does, a message with the counter of the one before is a repeat of a
        // write whose reply the master missed: taken already, so dropped.
        const std::uint8_t counter = data.size() > 5 ? (data[5] >> 4) & 0x07 : 0;
        // A byte 5 of 0x23 gives counter 2; a second write with 2 is still listed in `requests_`
        // but does not reach the script. Counter 0, also used for messages under six bytes, is
        // never a repeat.
        const bool repeat = counter != 0 && counter == last_counter_;
        last_counter_ = counter;
        if (!repeat) {
            for (auto& message : before_next_answer) {
                outbox_.push_back(std::move(message));
            }
            before_next_answer.clear();
            if (auto answer = answer_(data)) {
                outbox_.push_back(std::move(*answer));
            }
        }
        if (lost) {
            return {};
        }
        return reply_to(sent, 1);
    }
    if (command == ethercat_frames::FPRD && ado == read_mailbox) {
        // A slave controller lets the master read its mailbox only while it is full.
        if (outbox_.empty()) {
            return reply_to(sent, 0);
        }
        const bool lost = lost_mailbox_reads > 0;
        if (lost) {
            --lost_mailbox_reads;
            // Not served, the message stays in the outbox for the next read; served, it is taken
            // out and lost with the reply.
            if (!lost_reads_served) {
                return {};
            }
        }
        std::vector<std::uint8_t> contents = std::move(outbox_.front());
        outbox_.pop_front();
        // Takes effect once a first message has been read, and goes behind any still waiting.
        if (!endless.empty()) {
            outbox_.push_back(endless);
        }
        if (lost) {
            return {};
        }
        // Fits the message to the length asked for: 10 bytes read as 128 gain 118 zeros, and a
        // longer message is cut.
        contents.resize(length, 0);
        return reply_to(sent, 1, contents);
    }
    return {};
}

void MailboxSlave::post(std::vector<std::uint8_t> message) {
    outbox_.push_back(std::move(message));
}

std::size_t MailboxSlave::waiting() const {
    return outbox_.size();
}

std::vector<datagram_seen> MailboxSlave::datagrams() const {
    return datagrams_;
}

std::vector<std::vector<std::uint8_t>> MailboxSlave::requests() const {
    return requests_;
}

void MailboxSlave::clear() {
    // The outbox and the last counter stay, so repeat detection carries on across a clear.
    datagrams_.clear();
    requests_.clear();
}

std::vector<std::uint8_t> mailbox_answer(std::uint16_t length, std::uint8_t type_byte,
                                         std::vector<std::uint8_t> body) {
    // The length goes in low byte first, 0x0102 as 0x02 0x01, and is not derived from `body`, so a
    // test can make the two disagree.
    body.insert(body.begin(), {static_cast<std::uint8_t>(length & 0xFF),
                               static_cast<std::uint8_t>(length >> 8), 0, 0, 0, type_byte});
    return body;
}

}  // namespace loopback
