// CoE mailbox and SDO transfers against a scripted mailbox slave: every request byte the
// master writes and the parsing of every kind of answer.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "loopback_capture.h"
#include "mailbox_slave.h"
#include "master/coe.h"
#include "master/slaves.h"

namespace {

using loopback::mailbox_answer;
using loopback::MailboxSlave;
using bytes = std::vector<std::uint8_t>;

// The one position used throughout; it indexes the slave records of the master as well as its
// per-slave mailbox counters.
constexpr std::uint16_t slave = 1;
// The time-out of 50 ms is handed to each transfer. Cases in which no usable answer arrives have
// to wait it out, so a larger value slows those tests down.
constexpr int timeout_us = 50000;

constexpr std::uint16_t uploaded = 0x1008;    // the object every upload here reads
constexpr std::uint16_t downloaded = 0x1C12;  // and every download writes, subindex 0

// A CoE message body after the mailbox header: CoE header (number 0, `service`), SDO
// command, index, subindex, data.
bytes coe_body(std::uint8_t service, std::uint8_t command, std::uint16_t index,
               std::uint8_t subindex, bytes data) {
    // The index goes low byte first, so 0x1008 becomes 0x08, 0x10. The service sits in the upper
    // four bits of the second byte: service 3 gives 0x30.
    bytes body = {0x00,
                  static_cast<std::uint8_t>(service << 4),
                  command,
                  static_cast<std::uint8_t>(index & 0xFF),
                  static_cast<std::uint8_t>(index >> 8),
                  subindex};
    // Nothing is padded or cut here. Four data bytes make a body of 6 + 4 = 10 bytes, which is the
    // length the expedited answers below state in their mailbox header; with other data the caller
    // has to pick the matching length.
    body.insert(body.end(), data.begin(), data.end());
    return body;
}

// An SDO response (service 3) for the uploaded object.
bytes sdo_body(std::uint8_t command, bytes data) {
    return coe_body(3, command, uploaded, 0, std::move(data));
}

// A download response (0x60) for `index`:`subindex`, as the 10 bytes after the header.
bytes download_answer(std::uint16_t index = downloaded, std::uint8_t subindex = 0) {
    // The length 10 counts what follows the mailbox header: 2 bytes of CoE header, 1 command, 2
    // index, 1 subindex and 4 data. The type 0x03 marks the message as CoE.
    return mailbox_answer(10, 0x03, coe_body(3, 0x60, index, subindex, {0, 0, 0, 0}));
}

// An emergency: CoE service 1, error code 0xFF01, error register 0x80, 5 bytes of data.
bytes emergency() {
    // Service 1 appears as 0x10 because it occupies the upper four bits, and the error code is
    // stored low byte first.
    return mailbox_answer(10, 0x03, {0x00, 0x10, 0x01, 0xFF, 0x80, 1, 2, 3, 4, 5});
}

// Joins an opened loopback port to a scripted slave. A test sets next_answer, runs upload() or
// download(), and then inspects the frames the slave recorded. The members are constructed in the
// order declared: the port and the slave both take the capture, so it has to come first.
class Coe : public ::testing::Test {
  protected:
    loopback::Capture capture;
    loopback::OpenPort open{capture};
    // The reply to a request, with nullopt standing for silence. It is not used up: a transfer
    // that repeats its request gets the same answer again unless the test changes it.
    std::optional<bytes> next_answer;
    // The lambda reads next_answer when a request arrives, not when the slave is built, so
    // assigning it just before a transfer is enough.
    MailboxSlave gripper{capture, [this](const bytes&) { return next_answer; }};

    // Brings the global master back to its initial state and then fills in by hand the mailbox
    // fields that a discovery would set. Both mailboxes hold 128 bytes, the figure behind the size
    // limits in the tests below.
    void SetUp() override {
        ecat_reset_master_state(&tested_master);
        tested_master.slaves[slave].station_address = MailboxSlave::station;
        tested_master.slaves[slave].mbx_write_address = MailboxSlave::write_mailbox;
        tested_master.slaves[slave].mbx_write_length = 128;
        tested_master.slaves[slave].mbx_read_address = MailboxSlave::read_mailbox;
        tested_master.slaves[slave].mbx_read_length = 128;
    }

    // size works in both directions: the caller passes the capacity of buffer and gets back the
    // number of bytes stored. It therefore has to be set again before each upload.
    int upload(int& size, unsigned char* buffer, bool complete_access = false) {
        return coe_sdo_read(&tested_master.context, slave, uploaded, 0, complete_access, &size,
                            buffer, timeout_us);
    }

    // The length is passed as a signed int, which is why zero and negative lengths are tested
    // separately with direct calls.
    int download(const bytes& data, bool complete_access = false) {
        return coe_sdo_write(&tested_master.context, slave, downloaded, 0, complete_access,
                             static_cast<int>(data.size()), data.data(), timeout_us);
    }
};

// A slave lacking either mailbox cannot do a transfer in any direction, because even a download
// needs the read mailbox for its confirmation. Both calls must fail before the first datagram, so
// the stale-answer read is left out too.
TEST_F(Coe, SlaveWithoutAMailboxGetsNoTraffic) {
    for (const bool write_side : {true, false}) {
        // Restores both lengths, so that each round has exactly one mailbox of length 0.
        SetUp();
        (write_side ? tested_master.slaves[slave].mbx_write_length
                    : tested_master.slaves[slave].mbx_read_length) = 0;
        unsigned char buffer[8] = {};
        int size = 8;
        EXPECT_EQ(upload(size, buffer), 0);
        // A failed upload reports 0 bytes, so the capacity passed in cannot be mistaken for a
        // received length.
        EXPECT_EQ(size, 0);
        EXPECT_EQ(download({1}), 0);
        EXPECT_TRUE(gripper.datagrams().empty());
        EXPECT_EQ(tested_master.context.mailbox_counter[slave], 0);
    }
}

// Pins the order on the wire: read the read mailbox to discard a left-over, ask whether the write
// mailbox is free, then write. Without the first step an old answer for the same object could be
// taken for the new one.
TEST_F(Coe, UploadRequestDiscardsAStaleAnswerFirstAndFillsTheWholeMailbox) {
    next_answer = mailbox_answer(10, 0x03, sdo_body(0x4B, {0x34, 0x12, 0, 0}));
    unsigned char buffer[4] = {};
    int size = 4;
    ASSERT_EQ(upload(size, buffer), 1);
    const auto seen = gripper.datagrams();
    ASSERT_GE(seen.size(), 4U);
    // Command 4 is a read by station address (FPRD). It covers all 128 bytes of the mailbox, not
    // just the length of an expected message.
    EXPECT_EQ(seen[0].command, 4);
    EXPECT_EQ(seen[0].ado, MailboxSlave::read_mailbox);
    EXPECT_EQ(seen[0].length, 128);
    // 0x0805 is the status byte of SyncManager 0, which guards the write mailbox and tells whether
    // the previous message has been fetched.
    EXPECT_EQ(seen[1].ado, 0x0805);
    EXPECT_EQ(seen[1].length, 1);

    const bytes request = gripper.requests().at(0);
    ASSERT_EQ(request.size(), 128U);
    // Length 10, address 0 and channel 0 come first. 0x13 is counter 1 in the upper half and type
    // 3 (CoE) in the lower; 0x00, 0x20 is service 2, an SDO request. Then follow the upload
    // command 0x40, index 0x1008, subindex 0 and four empty bytes: 6 + 10 = 16.
    const bytes head = {10, 0, 0, 0, 0, 0x13, 0x00, 0x20, 0x40, 0x08, 0x10, 0x00, 0, 0, 0, 0};
    EXPECT_EQ(bytes(request.begin(), request.begin() + 16), head);
    // The message ends at byte 16, yet 128 bytes are written. A SyncManager mailbox counts as full
    // when its last byte is written, so a shorter write would not hand the request to the slave.
    EXPECT_EQ(bytes(request.begin() + 16, request.end()), bytes(112, 0));

    next_answer = mailbox_answer(10, 0x03, sdo_body(0x4B, {0x34, 0x12, 0, 0}));
    // Drops the recorded frames, so that index 0 below means the second request.
    gripper.clear();
    size = 4;
    ASSERT_EQ(upload(size, buffer, true), 1);
    // Complete access sets bit 0x10 in the command: 0x40 becomes 0x50.
    EXPECT_EQ(gripper.requests().at(0)[8], 0x50);
}

// Nine transfers go once round the counter and two steps into the next lap. After 7 it goes back
// to 1, not to 0. A new request has to differ from the one before, since the slave drops a message
// with a repeated counter.
TEST_F(Coe, MailboxCounterRunsOneToSevenThenOneAgain) {
    bytes counters;
    for (int i = 0; i < 9; ++i) {
        next_answer = mailbox_answer(10, 0x03, sdo_body(0x4F, {0x01, 0, 0, 0}));
        unsigned char buffer[1] = {};
        int size = 1;
        ASSERT_EQ(upload(size, buffer), 1);
    }
    for (const bytes& request : gripper.requests()) {
        // Byte 5 shares the counter and the mailbox type: 0x13 >> 4 gives 1, and the lower half
        // stays 3 for CoE throughout.
        counters.push_back(static_cast<std::uint8_t>(request[5] >> 4));
        EXPECT_EQ(request[5] & 0x0F, 3);
    }
    EXPECT_EQ(counters, (bytes{1, 2, 3, 4, 5, 6, 7, 1, 2}));
}

// In an expedited answer bits 2 and 3 of the command count the unused ones of the four data bytes,
// provided bit 0 is set. 0x47 has one unused byte and so carries 3, 0x4B carries 2 and 0x4F
// carries 1. A smaller capacity cuts the data without failing the upload.
TEST_F(Coe, ExpeditedUploadStoresTheDataBytesUpToTheCapacity) {
    struct expedited_case {
        std::uint8_t command;
        int capacity;
        int stored;
    };
    // The last row passes 65538, which is 0x10002. Its lower 16 bits are 2, so two of the three
    // bytes are stored.
    const expedited_case cases[] = {
        {0x47, 2, 2},     {0x47, 32, 3}, {0x43, 32, 4}, {0x4B, 32, 2},
        {0x4F, 32, 1},    {0x4F, 0, 0},  {0x42, 32, 4},  // size bits clear: all four
        {0x47, 65538, 2},                                // capacity taken as 16 bits
    };
    for (const expedited_case& c : cases) {
        next_answer = mailbox_answer(10, 0x03, sdo_body(c.command, {0xA1, 0xA2, 0xA3, 0xA4}));
        // The first four bytes start at 0 and the last four at 0xEE. The 0xEE bytes show any write
        // beyond the data field of an expedited answer.
        unsigned char buffer[8] = {0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE};
        int size = c.capacity;
        EXPECT_EQ(upload(size, buffer), 1) << std::hex << int(c.command);
        EXPECT_EQ(size, c.stored) << std::hex << int(c.command) << " capacity " << c.capacity;
        for (int i = 0; i < 8; ++i) {
            // Three zones are expected: the stored data, then zeros up to byte 4, then the
            // untouched marker. With 2 bytes stored that is A1 A2 00 00 EE EE EE EE.
            const int expected = i < c.stored ? 0xA1 + i : (i < 4 ? 0 : 0xEE);
            EXPECT_EQ(buffer[i], expected) << "byte " << i;
        }
    }
}

// A normal answer carries a 4-byte complete size and then its data, from offset 6 + 2 + 4 + 4 =
// 16. The number of data bytes follows from the mailbox length field less 10, so a field of 18
// gives 8. That field comes from the slave and must be checked against the mailbox size before
// anything is copied.
TEST_F(Coe, NormalUploadDeliversTheDataWithinTheMailboxOnly) {
    bytes data(120);
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Values 1 to 120 are all different and none is zero, so a shifted copy or an unfilled
        // byte shows up.
        data[i] = static_cast<std::uint8_t>(i + 1);
    }
    struct normal_case {
        std::uint16_t length_field;
        int capacity;
        int result;
        int stored;
    };
    // The limit is 128 - 6 = 122: it leaves 122 - 10 = 112 data bytes, while 123 would end at byte
    // 129. A length of exactly 10 is a valid answer without data, but 9 does not even cover the
    // fixed part.
    const normal_case cases[] = {
        {18, 32, 1, 8},      // 8 bytes from offset 16, whatever the complete size says
        {18, 4, 1, 4},       // cut to the capacity
        {10, 32, 1, 0},      // no data
        {9, 32, 0, 0},       // too short for an SDO answer
        {122, 200, 1, 112},  // ends exactly at the mailbox's end
        {123, 200, 0, 0},    // one byte beyond the read mailbox
        {0xFFFF, 200, 0, 0},
    };
    for (const normal_case& c : cases) {
        bytes body = sdo_body(0x41, {0x99, 0x99, 0x99, 0x99});  // complete size ignored
        body.insert(body.end(), data.begin(), data.end());
        next_answer = mailbox_answer(c.length_field, 0x03, body);
        // Larger than the largest capacity of 200, so the marker byte after the stored data is
        // inside the buffer for each case.
        bytes buffer(256, 0xEE);
        int size = c.capacity;
        EXPECT_EQ(upload(size, buffer.data()), c.result) << "length " << c.length_field;
        EXPECT_EQ(size, c.stored) << "length " << c.length_field;
        for (int i = 0; i < c.stored; ++i) {
            ASSERT_EQ(buffer[static_cast<std::size_t>(i)], data[static_cast<std::size_t>(i)]);
        }
        // The byte just after the data must still hold its marker, which catches a copy that is
        // one too long.
        EXPECT_EQ(buffer[static_cast<std::size_t>(c.stored)], 0xEE);
    }
}

// The three answers fail in different ways: the abort is a verdict on this object, whereas a
// message of another type and plain silence leave the upload without an answer until the time-out.
// The caller sees the same 0 with size 0 each time.
TEST_F(Coe, AbortsOtherMailboxTypesAndMissingAnswersFailTheUpload) {
    const std::optional<bytes> answers[] = {
        mailbox_answer(10, 0x03, sdo_body(0x80, {0x00, 0x00, 0x02, 0x06})),  // abort
        mailbox_answer(10, 0x04, sdo_body(0x4B, {0x01, 0x00, 0, 0})),        // not CoE
        std::nullopt,                                                        // no answer
    };
    for (const auto& answer : answers) {
        next_answer = answer;
        unsigned char buffer[4] = {0x55, 0x55, 0x55, 0x55};
        int size = 4;
        EXPECT_EQ(upload(size, buffer), 0);
        EXPECT_EQ(size, 0);
    }
}

// Up to four bytes travel inside the request itself. The command states the unused bytes in bits 2
// and 3: 0x23 | (4 - n) << 2 gives 0x2F for one byte and 0x23 for four. Complete access adds 0x10,
// turning 0x2F into 0x3F.
TEST_F(Coe, ExpeditedDownloadsCarryOneToFourBytesAtOffsetTwelve) {
    const std::uint8_t commands[] = {0x2F, 0x2B, 0x27, 0x23};
    for (int n = 1; n <= 4; ++n) {
        for (const bool complete_access : {false, true}) {
            gripper.clear();
            next_answer = download_answer();
            bytes data = {0xD1, 0xD2, 0xD3, 0xD4};
            data.resize(static_cast<std::size_t>(n));
            EXPECT_EQ(download(data, complete_access), 1);
            const bytes request = gripper.requests().at(0);
            ASSERT_EQ(request.size(), 128U);
            const std::uint8_t expected = commands[n - 1] | (complete_access ? 0x10 : 0x00);
            EXPECT_EQ(request[8], expected) << "n " << n;
            // The counter byte is different in each round, so it is copied from the request and
            // only the bytes around it are pinned.
            EXPECT_EQ(bytes(request.begin(), request.begin() + 8),
                      (bytes{10, 0, 0, 0, 0, request[5], 0x00, 0x20}));
            // Short data starts at the first byte of the field and the rest is zero: for n = 2 the
            // field is D1 D2 00 00.
            bytes field(4, 0);
            std::copy(data.begin(), data.end(), field.begin());
            EXPECT_EQ(bytes(request.begin() + 12, request.begin() + 16), field);
            EXPECT_EQ(bytes(request.begin() + 16, request.end()), bytes(112, 0));
        }
    }
}

// Five bytes no longer fit the expedited field, so the command becomes 0x21, the size goes to
// offset 12 and the data starts at offset 16. The length field is 2 + 4 + 4 + 5 = 15, written
// below as 21 - 6.
TEST_F(Coe, NormalDownloadSendsTheSizeAndDataAfterTheHeader) {
    next_answer = download_answer();
    const bytes data = {0x10, 0x20, 0x30, 0x40, 0x50};
    ASSERT_EQ(download(data), 1);
    const bytes request = gripper.requests().at(0);
    ASSERT_EQ(request.size(), 128U);
    const bytes head = {21 - 6, 0, 0, 0, 0, 0x13, 0x00, 0x20, 0x21, 0x12, 0x1C,
                        0x00,   5, 0, 0, 0, 0x10, 0x20, 0x30, 0x40, 0x50};
    EXPECT_EQ(bytes(request.begin(), request.begin() + 21), head);
    EXPECT_EQ(bytes(request.begin() + 21, request.end()), bytes(107, 0));

    // The largest that fits a 128-byte mailbox, and one more byte, which is never sent.
    next_answer = download_answer();
    gripper.clear();
    // 16 bytes of headers and 112 of data fill the 128 bytes exactly. With 113 the request would
    // need 129, and it is refused before the counter moves or a byte is written.
    EXPECT_EQ(download(bytes(112, 0x01)), 1);
    gripper.clear();
    const int counter = tested_master.context.mailbox_counter[slave];
    EXPECT_EQ(download(bytes(113, 0x01)), 0);
    EXPECT_TRUE(gripper.requests().empty());
    EXPECT_EQ(tested_master.context.mailbox_counter[slave], counter);
}

// Each answer names the right object, so the outcome depends on the rest: an abort (0x80), a
// command other than 0x60, a mailbox type other than CoE, and silence must all count as
// unconfirmed.
TEST_F(Coe, DownloadSucceedsOnlyOnADownloadResponse) {
    const std::pair<std::optional<bytes>, int> cases[] = {
        {download_answer(), 1},
        {mailbox_answer(10, 0x03, coe_body(3, 0x80, downloaded, 0, {0, 0, 0x01, 0x06})), 0},
        {mailbox_answer(10, 0x03, coe_body(3, 0x40, downloaded, 0, {0, 0, 0, 0})), 0},
        {mailbox_answer(10, 0x05, coe_body(3, 0x60, downloaded, 0, {0, 0, 0, 0})), 0},
        {std::nullopt, 0},
    };
    for (const auto& [answer, result] : cases) {
        next_answer = answer;
        EXPECT_EQ(download({0x02}), result);
    }
}

// Both calls pass a null pointer, with length 0 and -3. They have to return before any traffic,
// including the read that discards stale answers.
TEST_F(Coe, DownloadWithoutDataIsRefusedUnsent) {
    EXPECT_EQ(
        coe_sdo_write(&tested_master.context, slave, 0x1C12, 0, false, 0, nullptr, timeout_us), 0);
    EXPECT_EQ(
        coe_sdo_write(&tested_master.context, slave, 0x1C12, 0, false, -3, nullptr, timeout_us), 0);
    EXPECT_TRUE(gripper.datagrams().empty());
}

// The slave keeps reporting its write mailbox as full, so the request is not written at all. The
// transfer makes two attempts, and each takes a counter value although no message goes out: from 0
// to 2.
TEST_F(Coe, FullWriteMailboxUntilTheTimeoutSendsNothing) {
    gripper.write_mailbox_always_full = true;
    next_answer = mailbox_answer(10, 0x03, sdo_body(0x4F, {1, 0, 0, 0}));
    unsigned char buffer[4] = {};
    int size = 4;
    EXPECT_EQ(upload(size, buffer), 0);
    EXPECT_EQ(size, 0);
    EXPECT_TRUE(gripper.requests().empty());
    EXPECT_EQ(tested_master.context.mailbox_counter[slave], 2)
        << "the counter advances all the same, for the first attempt and the second";
}

// The two status bytes are treated differently when their reads get no reply. For the write
// mailbox the request is sent regardless, and succeeds here. For the read mailbox the answer is
// not fetched, because nothing shows that it is there.
TEST_F(Coe, UnansweredStatusReadsWriteAnywayButNeverReadAnAnswer) {
    gripper.sm0_status_unanswered = true;
    next_answer = mailbox_answer(10, 0x03, sdo_body(0x4F, {7, 0, 0, 0}));
    unsigned char buffer[4] = {};
    int size = 4;
    EXPECT_EQ(upload(size, buffer), 1);
    EXPECT_EQ(buffer[0], 7);
    EXPECT_EQ(gripper.requests().size(), 1U);

    gripper.sm0_status_unanswered = false;
    gripper.sm1_status_unanswered = true;
    gripper.clear();
    next_answer = mailbox_answer(10, 0x03, sdo_body(0x4F, {7, 0, 0, 0}));
    size = 4;
    EXPECT_EQ(upload(size, buffer), 0);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(gripper.requests().size(), 2U) << "no answer: the transfer is made once more";
    const auto seen = gripper.datagrams();
    // Expected are 1 + 2 = 3 reads. Before the first request one read finds the mailbox empty;
    // before the second, one read takes the answer to the first request and another finds it
    // empty.
    int mailbox_reads = 0;
    for (const auto& datagram : seen) {
        mailbox_reads += datagram.ado == MailboxSlave::read_mailbox ? 1 : 0;
    }
    // The discards in front of the two requests; the answer that came is read there.
    EXPECT_EQ(mailbox_reads, 3) << "only the stale-answer discards read it";
}

// Lengths come from the slave's registers, so absurd values must be caught before they size a
// frame or a copy. Both the raw mailbox calls and the SDO transfers on top of them have to refuse.
TEST_F(Coe, UnusableMailboxLengthsAreRefused) {
    unsigned char message[16] = {};
    // Holds 1486 bytes, one less than the smallest length refused below.
    unsigned char answer[1486] = {};
    for (const std::uint16_t length : {std::uint16_t{1487}, std::uint16_t{0xFFFF}}) {
        tested_master.slaves[slave].mbx_write_length = length;
        tested_master.slaves[slave].mbx_read_length = length;
        EXPECT_EQ(coe_mailbox_send(&tested_master.context, slave, message, 16, timeout_us), 0);
        EXPECT_EQ(coe_mailbox_receive(&tested_master.context, slave, answer, timeout_us), 0);
        int size = 4;
        EXPECT_EQ(upload(size, answer), 0);
        EXPECT_EQ(download(bytes(20, 1)), 0);
    }
    // A plausible mailbox that is smaller than the 16-byte message: the message is refused whole
    // and not cut to 12 bytes.
    tested_master.slaves[slave].mbx_write_length = 12;
    EXPECT_EQ(coe_mailbox_send(&tested_master.context, slave, message, 16, timeout_us), 0);
    EXPECT_EQ(tested_master.context.mailbox_counter[slave], 0)
        << "a refused message advances no counter";
    // Command 5 is a write by station address (FPWR). Reads are not ruled out here, so the check
    // is on the command and not on an empty list.
    for (const auto& d : gripper.datagrams()) {
        EXPECT_NE(d.command, 5) << "nothing may be written";
    }
}

// What may stand in the read mailbox in place of a transfer's answer: each is consumed and
// the next message awaited within the same time-out, and only emergencies are counted.
struct stand_in {
    // Names the case in failure messages.
    const char* what;
    bytes message;
    unsigned emergencies;
};

// `other_response` is the SDO command of the response to the other kind of transfer.
std::vector<stand_in> stand_ins(std::uint16_t own_index, std::uint16_t other_index,
                                std::uint8_t other_response) {
    // Each entry misses the wanted answer in one respect, such as index, subindex, service or
    // mailbox type. The 9 in the data of several would show up as a wrong value if an upload took
    // that message for its own.
    return {
        {"its own object's response to the other kind of transfer",
         mailbox_answer(10, 0x03, coe_body(3, other_response, own_index, 0, {9, 0, 0, 0})), 0},
        {"an emergency", emergency(), 1},
        {"another object's response",
         mailbox_answer(10, 0x03, coe_body(3, 0x4F, other_index, 0, {9, 0, 0, 0})), 0},
        {"another subindex's response",
         mailbox_answer(10, 0x03, coe_body(3, 0x4F, own_index, 1, {9, 0, 0, 0})), 0},
        {"another object's abort",
         mailbox_answer(10, 0x03, coe_body(2, 0x80, other_index, 0, {0, 0, 2, 6})), 0},
        {"another object's download response",
         mailbox_answer(10, 0x03, coe_body(3, 0x60, other_index, 0, {0, 0, 0, 0})), 0},
        {"an SDO request that is no abort",
         mailbox_answer(10, 0x03, coe_body(2, 0x40, own_index, 0, {0, 0, 0, 0})), 0},
        {"another protocol", mailbox_answer(10, 0x02, coe_body(3, 0x4F, own_index, 0, {})), 0},
    };
}

// Places one and then two foreign messages ahead of the real answer. Two in a row show that the
// wait goes on after each of them and is not limited to a single extra read.
TEST_F(Coe, UploadTakesOnlyTheAnswerForItsOwnObject) {
    for (const stand_in& other : stand_ins(uploaded, 0x100A, 0x60)) {
        for (const int count : {1, 2}) {
            gripper.clear();
            // The count runs on across all rounds, so each round compares the difference with its
            // own start.
            const std::uint32_t emergencies = tested_master.context.emergency_count;
            gripper.before_next_answer.assign(static_cast<std::size_t>(count), other.message);
            next_answer = mailbox_answer(10, 0x03, sdo_body(0x4B, {0x34, 0x12, 0, 0}));
            unsigned char buffer[4] = {};
            int size = 4;
            EXPECT_EQ(upload(size, buffer), 1) << other.what << " x" << count;
            EXPECT_EQ(size, 2) << other.what;
            EXPECT_EQ(buffer[0] | (buffer[1] << 8), 0x1234) << other.what;
            EXPECT_EQ(tested_master.context.emergency_count - emergencies,
                      other.emergencies * count)
                << other.what;
            EXPECT_EQ(gripper.waiting(), 0U) << other.what;
            // A single request shows that the transfer kept waiting after the foreign message and
            // did not start over.
            EXPECT_EQ(gripper.requests().size(), 1U) << other.what << ": sent once";
        }
    }
}

// Runs each foreign message twice: ahead of the real confirmation, where the download succeeds,
// and alone, where it must fail. The second half catches a check that accepts any message as
// success.
TEST_F(Coe, DownloadIsConfirmedOnlyByTheAnswerForItsOwnObject) {
    for (const stand_in& other : stand_ins(downloaded, 0x1C13, 0x4F)) {
        const std::uint32_t emergencies = tested_master.context.emergency_count;
        gripper.before_next_answer = {other.message};
        next_answer = download_answer();
        EXPECT_EQ(download({0x01}), 1) << other.what;
        EXPECT_EQ(tested_master.context.emergency_count - emergencies, other.emergencies)
            << other.what;
        EXPECT_EQ(gripper.waiting(), 0U) << other.what;

        gripper.before_next_answer = {other.message};
        next_answer = std::nullopt;
        EXPECT_EQ(download({0x01}), 0) << other.what << " alone confirms nothing";
    }
}

// The mailbox read that fetches the answer gets no reply. While the status still shows the
// mailbox full, the answer is still there and read again within the same time-out; once
// the slave has served the lost read, the answer is gone and the request is made once more
// with a new counter. Either way the transfer succeeds.
TEST_F(Coe, AnswerWhoseReadLostItsReplyIsReadAgainOrAskedForAgain) {
    // requests() tells the two cases apart: one entry when the answer was still in the mailbox,
    // two when it had to be asked for again.
    for (const bool served : {false, true}) {
        gripper.clear();
        gripper.lost_mailbox_reads = 1;
        gripper.lost_reads_served = served;
        next_answer = mailbox_answer(10, 0x03, sdo_body(0x4F, {7, 0, 0, 0}));
        unsigned char buffer[4] = {};
        int size = 4;
        EXPECT_EQ(upload(size, buffer), 1) << "served " << served;
        EXPECT_EQ(buffer[0], 7);
        const auto requests = gripper.requests();
        ASSERT_EQ(requests.size(), served ? 2U : 1U) << "served " << served;
        if (served) {
            EXPECT_NE(requests[0][5] >> 4, requests[1][5] >> 4) << "a new counter";
        }
        EXPECT_EQ(gripper.waiting(), 0U);
    }
}

// The request's write gets no reply: it is written again with the same counter, which the
// slave drops as a repeat when it had taken the first one. One answer comes either way.
TEST_F(Coe, RequestWhoseWriteLostItsReplyIsWrittenAgainWithTheSameCounter) {
    // The slave records the requests that reach it. If the first write was served, it sees two
    // identical messages; if it was lost on the way, it sees just the second.
    for (const bool served : {false, true}) {
        gripper.clear();
        gripper.lost_mailbox_writes = 1;
        gripper.lost_writes_served = served;
        next_answer = download_answer();
        EXPECT_EQ(download({0x01}), 1) << "served " << served;
        const auto requests = gripper.requests();
        ASSERT_EQ(requests.size(), served ? 2U : 1U) << "served " << served;
        if (served) {
            EXPECT_EQ(requests[0], requests[1]) << "the same message, the same counter";
        }
        EXPECT_EQ(gripper.waiting(), 0U) << "answered once";
    }
}

// Everything left in the read mailbox goes before the request: a late answer for the same
// object (which would otherwise pass for this transfer's), an emergency, another answer.
TEST_F(Coe, DiscardReadsEveryLeftOverMessage) {
    // All three are waiting before the transfer starts. The first carries the value 1 for the very
    // object being read, so nothing but the discard separates it from the real answer, 5.
    gripper.post(mailbox_answer(10, 0x03, sdo_body(0x4F, {1, 0, 0, 0})));
    gripper.post(emergency());
    gripper.post(download_answer());
    const std::uint32_t emergencies = tested_master.context.emergency_count;
    next_answer = mailbox_answer(10, 0x03, sdo_body(0x4F, {5, 0, 0, 0}));
    unsigned char buffer[4] = {};
    int size = 4;
    EXPECT_EQ(upload(size, buffer), 1);
    EXPECT_EQ(buffer[0], 5) << "the answer to this request, not the left-over";
    EXPECT_EQ(tested_master.context.emergency_count - emergencies, 1U);
    EXPECT_EQ(gripper.waiting(), 0U);
    const auto seen = gripper.datagrams();
    ASSERT_GE(seen.size(), 5U);
    // Three reads fetch the messages and the fourth finds nothing, which ends the discard. The
    // assertion above asks for a fifth datagram as well, since the transfer itself must follow.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(seen[i].ado, MailboxSlave::read_mailbox) << "three messages, then empty";
    }
}

// A mailbox error reply (type 0) is the slave refusing the request: the transfer fails at
// once, without waiting out its time-out or asking again.
TEST_F(Coe, MailboxErrorReplyEndsTheTransferAtOnce) {
    // Four bytes of body under mailbox type 0. It names neither an object nor an SDO command, so a
    // transfer has to recognise it by the type alone.
    const bytes error = mailbox_answer(4, 0x00, {0x01, 0x00, 0x02, 0x00});
    for (const bool upload_transfer : {true, false}) {
        gripper.clear();
        next_answer = error;
        unsigned char buffer[4] = {};
        int size = 4;
        EXPECT_EQ(upload_transfer ? upload(size, buffer) : download({0x01}), 0);
        EXPECT_EQ(gripper.requests().size(), 1U) << "a transfer that waited would ask again";
        EXPECT_EQ(gripper.waiting(), 0U);
    }
}

// An abort for the transfer's own object ends it, whether the slave sends it as an SDO
// request (service 2) or as a response (service 3); what follows stays unread.
TEST_F(Coe, AbortForItsOwnObjectEndsTheTransfer) {
    // A second message waits behind the abort and must still be there afterwards, hence waiting()
    // is 1. The discard of the next transfer removes it, so the count is again 1 after the
    // download and does not grow to 2.
    for (const std::uint8_t service : {2, 3}) {
        gripper.before_next_answer = {
            mailbox_answer(10, 0x03, coe_body(service, 0x80, uploaded, 0, {0, 0, 2, 6}))};
        next_answer = mailbox_answer(10, 0x03, sdo_body(0x4F, {1, 0, 0, 0}));
        unsigned char buffer[4] = {};
        int size = 4;
        EXPECT_EQ(upload(size, buffer), 0) << "service " << int(service);
        EXPECT_EQ(size, 0);
        EXPECT_EQ(gripper.waiting(), 1U) << "service " << int(service);

        gripper.before_next_answer = {
            mailbox_answer(10, 0x03, coe_body(service, 0x80, downloaded, 0, {0, 0, 1, 6}))};
        next_answer = download_answer();
        EXPECT_EQ(download({0x01}), 0) << "service " << int(service);
        EXPECT_EQ(gripper.waiting(), 1U) << "service " << int(service);
    }
}

// The read mailbox refills without end, so both the discard and the wait for the answer could loop
// for good if they stopped only on an empty mailbox. The time-out has to bound them as well.
TEST_F(Coe, EndlessEmergenciesEndTheTransferAtItsTimeOut) {
    gripper.endless = emergency();
    gripper.post(emergency());
    const std::uint32_t emergencies = tested_master.context.emergency_count;
    const auto start = std::chrono::steady_clock::now();
    unsigned char buffer[4] = {};
    int size = 4;
    EXPECT_EQ(upload(size, buffer), 0);
    EXPECT_EQ(download({0x01}), 0);
    // A loose bound for two transfers of 50 ms each; it tells an ended transfer from a hanging one
    // and measures nothing finer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_GT(tested_master.context.emergency_count - emergencies, 2U);
}

// An emergency found by the discard is dropped as a message but must still reach the count, or an
// error reported between two transfers would go unnoticed.
TEST_F(Coe, EmergencyDiscardedBeforeTheRequestIsCounted) {
    gripper.post(emergency());
    const std::uint32_t emergencies = tested_master.context.emergency_count;
    next_answer = mailbox_answer(10, 0x03, sdo_body(0x4F, {5, 0, 0, 0}));
    unsigned char buffer[4] = {};
    int size = 4;
    EXPECT_EQ(upload(size, buffer), 1);
    EXPECT_EQ(buffer[0], 5);
    EXPECT_EQ(tested_master.context.emergency_count - emergencies, 1U);
}

}  // namespace
