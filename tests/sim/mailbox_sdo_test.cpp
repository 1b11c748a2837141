// The gripper's mailbox SyncManagers and its SDO server, spoken to by hand-built
// mailbox messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "segment_driver.h"

namespace simtest {
namespace {

// Drives a simulated EtherCAT slave through its mailbox and checks both the mailbox handshake and
// the CANopen SDO answers that come out of it. A test builds a raw request, writes it to the write
// mailbox at 0x1000, fetches the answer from the read mailbox at 0x1080 and compares fields of it.
// Tests on this fixture start in PREOP, where the mailbox is open; those that need their own
// configuration or start in INIT build a SegmentDriver themselves. Counters, toggle bits and
// object contents carry over from message to message, so their order within a test matters.
class Sdo : public ::testing::Test {
  protected:
    void SetUp() override { driver.to_preop(); }
    SegmentDriver driver;
};

// Each SyncManager owns eight register bytes from 0x0800, with its status in the sixth, so channel
// 1 is read at 0x080D. Bit 0x08 of the result says that the mailbox is full.
std::uint8_t sm_status(SegmentDriver& driver, int sm) {
    return driver.fprd(static_cast<std::uint16_t>(0x0805 + 8 * sm), 1)[0];
}

TEST_F(Sdo, ReadMailboxIsFullUntilTheMasterReadsItsLastByte) {
    EXPECT_EQ(sm_status(driver, 1) & 0x08, 0);
    int wkc = 0;
    driver.fprd(0x1080, 128, &wkc);
    EXPECT_EQ(wkc, 0) << "an empty read mailbox is not there for the master";

    ASSERT_EQ(driver.mailbox_write(driver.sdo_request(0x40, 0x1008, 0)), 1);
    EXPECT_EQ(sm_status(driver, 0) & 0x08, 0) << "the slave took the request at once";
    EXPECT_EQ(sm_status(driver, 1) & 0x08, 0x08);
    driver.fprd(0x1080, 127, &wkc);  // short of the last byte: still full
    EXPECT_EQ(wkc, 1);
    EXPECT_EQ(sm_status(driver, 1) & 0x08, 0x08);
    // The mailbox runs from 0x1080 to 0x10FF, and the read has to reach 0x10FF to hand it back to
    // the slave.
    driver.fprd(0x1080, 128, &wkc);
    EXPECT_EQ(wkc, 1);
    EXPECT_EQ(sm_status(driver, 1) & 0x08, 0);
    EXPECT_EQ(driver.fprd(0x1000, 16).size(), 16u);
    driver.fprd(0x1000, 16, &wkc);
    EXPECT_EQ(wkc, 0) << "the master does not read its own write mailbox";
}

// Both requests are written before anything is read, so the second answer has to wait inside the
// slave until the first read empties the mailbox.
TEST_F(Sdo, RepliesQueueWhileTheReadMailboxIsFull) {
    ASSERT_EQ(driver.mailbox_write(driver.sdo_request(0x40, 0x1008, 0)), 1);
    ASSERT_EQ(driver.mailbox_write(driver.sdo_request(0x40, 0x100A, 0)), 1);
    const auto first = driver.mailbox_read();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->index(), 0x1008);
    const auto second = driver.mailbox_read();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->index(), 0x100A);
    EXPECT_NE(first->counter(), 0);
    // Counters run from 1 to 7 and skip 0: after 3 comes 4, after 7 comes 7 % 7 + 1 = 1.
    EXPECT_EQ(second->counter(), first->counter() % 7 + 1);
}

// Bits 2 and 3 of the command count the unused bytes among the four data bytes: 0x43 means four
// bytes used, 0x4B two and 0x4F one.
TEST_F(Sdo, ExpeditedUploadsCarryTheirSizeInTheCommand) {
    struct Case {
        std::uint16_t index;
        std::uint8_t subindex;
        std::uint8_t command;
        std::vector<std::uint8_t> data;
    };
    const Case cases[] = {
        {0x1C12, 0, 0x4F, {0x01}},
        {0x1C12, 1, 0x4B, {0x00, 0x16}},
        {0x1C13, 1, 0x4B, {0x00, 0x1A}},
        {0x1600, 0, 0x4F, {0x02}},
        {0x1600, 1, 0x43, {0x10, 0x01, 0x00, 0x70}},
        {0x1600, 2, 0x43, {0xC0, 0x02, 0x00, 0x70}},
        {0x1A00, 1, 0x43, {0x10, 0x01, 0x00, 0x60}},
        {0x1A00, 2, 0x43, {0xC0, 0x02, 0x00, 0x60}},
        {0x8000, 5, 0x43, {0x15, 0x03, 0x24, 0x20}},
        {0x100A, 0, 0x43, {'1', '.', '0', '2'}},
    };
    for (const Case& c : cases) {
        const auto reply = driver.upload(c.index, c.subindex);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->type(), 3);
        EXPECT_EQ(reply->coe(), 0x3000);
        // The length stays 10 whatever the data size: two bytes of CoE header and eight of SDO,
        // with the six bytes of mailbox header not counted.
        EXPECT_EQ(reply->length(), 10);
        EXPECT_EQ(reply->command(), c.command) << std::hex << c.index;
        EXPECT_EQ(reply->index(), c.index);
        EXPECT_EQ(reply->subindex(), c.subindex);
        // Data starts at byte 12, after the mailbox header, the CoE header, the command, two index
        // bytes and the subindex.
        const std::vector<std::uint8_t> data(
            reply->bytes.begin() + 12,
            reply->bytes.begin() + 12 + static_cast<long>(c.data.size()));
        EXPECT_EQ(data, c.data) << std::hex << c.index << ":" << int{c.subindex};
    }
}

// Values over four bytes put a 32-bit complete size at byte 12 and the data from byte 16. For the
// eight characters of Zentrak1 the length is 10 + 8 = 18, so no terminating zero is counted.
TEST_F(Sdo, NormalUploadsCarryLengthAndCompleteSize) {
    struct Case {
        std::uint16_t index;
        std::uint8_t subindex;
        std::string text;
    };
    const Case cases[] = {
        {0x1008, 0, "Zentrak1"},
        {0x8000, 1, "MX-K7"},
        {0x8000, 3, "V2.3"},
        {0x8000, 4, "K7-000123"},
    };
    for (const Case& c : cases) {
        const auto reply = driver.upload(c.index, c.subindex);
        ASSERT_TRUE(reply);
        // V2.3 has just four characters and therefore still travels expedited, with no size field
        // to check.
        if (c.text.size() <= 4) {
            EXPECT_EQ(reply->command(), 0x43);
            continue;
        }
        EXPECT_EQ(reply->command(), 0x41);
        EXPECT_EQ(reply->length(), 10 + c.text.size());
        EXPECT_EQ(wire::get_u32(reply->bytes.data(), 12), c.text.size());
        EXPECT_EQ(std::string(reply->bytes.begin() + 16,
                              reply->bytes.begin() + 16 + static_cast<long>(c.text.size())),
                  c.text);
    }
}

TEST(SdoConfigured, ObjectOptionsChangeCreateAndRemoveEntries) {
    sim::SegmentConfig config;
    config.device_name = "Zentrak1 plus";
    config.objects = {
        {{0x1C12, 0}, {0x02}}, {{0x1C12, 2}, {0x01, 0x16}}, {{0x2000, 1}, {1, 2, 3, 4, 5, 6}}};
    config.removed_objects = {{0x8000, 4}, {0x100A, 0}};
    SegmentDriver driver(config);
    driver.to_preop();
    EXPECT_EQ(driver.upload(0x1008, 0)->length(), 10 + 13);
    EXPECT_EQ(driver.upload(0x1C12, 0)->bytes[12], 0x02);
    EXPECT_EQ(wire::get_u16(driver.upload(0x1C12, 2)->bytes.data(), 12), 0x1601);
    EXPECT_EQ(driver.upload(0x2000, 1)->length(), 16);
    // Object 0x8000 still has other subindexes, so the abort blames the subindex. 0x100A has no
    // entry left after the removal, so there the object itself is unknown.
    EXPECT_EQ(driver.upload(0x8000, 4)->abort_code(), 0x06090011u);
    EXPECT_EQ(driver.upload(0x100A, 0)->abort_code(), 0x06020000u);
}

TEST_F(Sdo, AbortsNameTheCause) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> request;
        std::uint32_t code;
    };
    std::vector<std::uint8_t> u32(4, 0);
    // The size rows depend on the command byte: 0x2F announces one data byte and 0x2B two. The
    // last two rows have the right size and fail on the value, as the default 0x1C12 has a single
    // slot and does not take 0x1A00.
    const Case cases[] = {
        {"unknown object", driver.sdo_request(0x40, 0x5555, 0), 0x06020000},
        {"unknown subindex", driver.sdo_request(0x40, 0x8000, 2), 0x06090011},
        {"complete access", driver.sdo_request(0x50, 0x1C12, 0), 0x06010000},
        {"unknown command", driver.sdo_request(0xE0, 0x1C12, 0), 0x05040001},
        {"segment without a transfer", driver.sdo_request(0x60, 0x0000, 0), 0x05040001},
        {"read-only name", driver.sdo_request(0x2F, 0x1008, 0, {0x41, 0, 0, 0}), 0x06010002},
        {"mapping is fixed", driver.sdo_request(0x23, 0x1600, 1, {0, 0, 0, 0}), 0x06010002},
        {"two bytes into one", driver.sdo_request(0x2B, 0x1C12, 0, {1, 0, 0, 0}), 0x06070012},
        {"one byte into two", driver.sdo_request(0x2F, 0x1C12, 1, {0, 0, 0, 0}), 0x06070013},
        {"a count above the slots", driver.sdo_request(0x2F, 0x1C12, 0, {2, 0, 0, 0}), 0x06090031},
        {"not an output PDO", driver.sdo_request(0x2B, 0x1C12, 1, {0x00, 0x1A, 0, 0}), 0x06090030},
    };
    for (const Case& c : cases) {
        const auto reply = driver.sdo(c.request);
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(reply->command(), 0x80) << c.name;
        EXPECT_EQ(reply->length(), 10) << c.name;
        EXPECT_EQ(reply->abort_code(), c.code)
            << c.name << std::hex << " got " << reply->abort_code();
    }
    // Several rows aim at this entry, one of them with a count of 2, so reading 1 here shows that
    // the refused downloads left it alone.
    EXPECT_EQ(driver.upload(0x1C12, 0)->bytes[12], 0x01) << "nothing was written";
}

TEST(SdoDownload, AssignmentCountIsWritableInPreopOnly) {
    sim::SegmentConfig config;
    // Two slots are configured so that a count of 2 is a legal value. The late download then has
    // to fail for its state and not for its range.
    config.objects = {{{0x1C12, 0}, {0x02}}, {{0x1C12, 2}, {0x00, 0x00}}};
    SegmentDriver driver(config);
    driver.to_preop();
    const auto reply = driver.download(0x1C12, 0, {0x01});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->command(), 0x60);
    EXPECT_EQ(reply->index(), 0x1C12);
    EXPECT_EQ(driver.upload(0x1C12, 0)->bytes[12], 0x01);

    driver.configure_process_data();
    driver.request(0x04);
    ASSERT_EQ(driver.al_status(), 0x0004);
    const auto late = driver.download(0x1C12, 0, {0x02});
    ASSERT_TRUE(late);
    EXPECT_EQ(late->abort_code(), 0x08000022u);
    const auto report = driver.segment.report();
    const auto entry = std::find_if(report.begin(), report.end(), [](const auto& line) {
        return line.first == "object.1C12.00";
    });
    ASSERT_NE(entry, report.end());
    EXPECT_EQ(entry->second, "01");
}

TEST(SdoDownload, ReadonlyOptionAbortsDownloads) {
    sim::SegmentConfig config;
    config.readonly_objects = {{0x1C13, 0}};
    SegmentDriver driver(config);
    driver.to_preop();
    EXPECT_EQ(driver.download(0x1C13, 0, {0x01})->abort_code(), 0x06010002u);
    EXPECT_EQ(driver.download(0x1C12, 0, {0x01})->command(), 0x60);
}

TEST(SdoDownload, NormalAndSegmentedTransfers) {
    sim::SegmentConfig config;
    std::vector<std::uint8_t> big(200);
    // 200 values fit a byte without wrapping, so each byte is unique and a lost, doubled or
    // shifted chunk shows up in the comparison.
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<std::uint8_t>(i);
    }
    config.objects = {{{0x2000, 1}, std::vector<std::uint8_t>(5, 0)}, {{0x2000, 2}, big}};
    SegmentDriver driver(config);
    driver.to_preop();

    const auto normal = driver.download(0x2000, 1, {9, 8, 7, 6, 5});
    ASSERT_TRUE(normal);
    EXPECT_EQ(normal->command(), 0x60);
    EXPECT_EQ(driver.segment.object(0x2000, 1), (std::vector<std::uint8_t>{9, 8, 7, 6, 5}));

    // 200 bytes do not fit a 128-byte mailbox: the first answer carries 112 of them,
    // the rest comes in toggled segments.
    auto reply = driver.upload(0x2000, 2);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->command(), 0x41);
    EXPECT_EQ(wire::get_u32(reply->bytes.data(), 12), 200u);
    // The header's length field leaves out its own six bytes, so the data ends at 6 + length. A
    // full mailbox gives length 122 and 128 - 16 = 112 data bytes.
    std::vector<std::uint8_t> got(reply->bytes.begin() + 16,
                                  reply->bytes.begin() + 6 + reply->length());
    bool toggle = false;
    // 88 bytes remain and a segment holds up to 128 - 9 = 119, so one round is enough; the limit
    // of four stops the loop if the last-segment bit never comes.
    for (int segment = 0; segment < 4 && got.size() < big.size(); ++segment) {
        reply = driver.sdo(driver.sdo_request(toggle ? 0x70 : 0x60, 0, 0));
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->command() & 0xE0, 0x00);
        EXPECT_EQ((reply->command() & 0x10) != 0, toggle);
        got.insert(got.end(), reply->bytes.begin() + 9, reply->bytes.begin() + 6 + reply->length());
        toggle = !toggle;
        if ((reply->command() & 0x01) != 0) {
            break;
        }
    }
    EXPECT_EQ(got, big);

    // Downloading it back in two parts: the initiate with 112 bytes, then one segment.
    std::vector<std::uint8_t> reversed(big.rbegin(), big.rend());
    std::vector<std::uint8_t> tail(4, 0);
    wire::put_u32(tail.data(), 0, 200);
    tail.insert(tail.end(), reversed.begin(), reversed.begin() + 112);
    ASSERT_EQ(driver.sdo(driver.sdo_request(0x21, 0x2000, 2, tail))->command(), 0x60);
    // Command 0x01 is a download segment with toggle 0 and the last-segment bit set. Cutting to
    // nine bytes drops the address and data fields that a segment does not have, so the length
    // must be rewritten: 9 + 88 - 6 = 91.
    std::vector<std::uint8_t> segment = driver.sdo_request(0x01, 0, 0);
    segment.resize(9);
    segment.insert(segment.end(), reversed.begin() + 112, reversed.end());
    wire::put_u16(segment.data(), 0, static_cast<std::uint16_t>(segment.size() - 6));
    const auto confirmed = driver.sdo(segment);
    ASSERT_TRUE(confirmed);
    EXPECT_EQ(confirmed->command(), 0x20);
    EXPECT_EQ(driver.segment.object(0x2000, 2), reversed);

    // The first segment must carry toggle 0.
    ASSERT_EQ(driver.upload(0x2000, 2)->command(), 0x41);
    EXPECT_EQ(driver.sdo(driver.sdo_request(0x70, 0, 0))->abort_code(), 0x05030000u);
}

// The same bytes go out twice, counter included. The slave still accepts the write with working
// counter 1, but drops the message as a duplicate.
TEST_F(Sdo, RepeatedCounterIsTakenAsARetryAndNotExecutedTwice) {
    std::vector<std::uint8_t> request = driver.sdo_request(0x40, 0x1008, 0);
    ASSERT_TRUE(driver.sdo(request));
    ASSERT_EQ(driver.mailbox_write(request), 1);
    EXPECT_EQ(sm_status(driver, 1) & 0x08, 0) << "no second answer";
}

TEST_F(Sdo, RepeatRequestPutsTheLastReplyBack) {
    ASSERT_TRUE(driver.upload(0x1008, 0));
    const std::vector<std::uint8_t> lost = driver.last_reply;
    const std::uint8_t activate = driver.fprd(0x080E, 1)[0];
    const std::uint8_t pdi = driver.fprd(0x080F, 1)[0];
    // Bit 1 of the activate register asks for a repeat by changing its value, not by being set, so
    // it is flipped and the other bits are written back as read.
    driver.fpwr(0x080E, {static_cast<std::uint8_t>(activate ^ 0x02)});
    EXPECT_EQ(driver.fprd(0x080F, 1)[0] & 0x02, (pdi ^ 0x02) & 0x02) << "repeat acknowledged";
    const auto again = driver.mailbox_read();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->index(), 0x1008);
    EXPECT_EQ(again->command(), 0x41);
}

TEST_F(Sdo, OtherMailboxProtocolsGetAMailboxError) {
    std::vector<std::uint8_t> message = driver.sdo_request(0x40, 0x1008, 0);
    // The upper half of this byte holds the counter and is kept; the lower half is the protocol
    // type.
    message[5] = static_cast<std::uint8_t>((message[5] & 0xF0) | 0x04);  // another protocol
    const auto reply = driver.sdo(message);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type(), 0x00);
    EXPECT_EQ(wire::get_u16(reply->bytes.data(), 6), 0x0001);
    EXPECT_EQ(wire::get_u16(reply->bytes.data(), 8), 0x0002);
}

TEST(Mailbox, IsClosedInInitAndStartsAfreshAfterIt) {
    SegmentDriver driver;
    driver.assign_station();
    EXPECT_EQ(driver.mailbox_write(driver.sdo_request(0x40, 0x1008, 0)), 1)
        << "in INIT the mailbox area is plain memory";
    EXPECT_EQ(sm_status(driver, 1) & 0x08, 0);
    driver.request(0x02);
    ASSERT_TRUE(driver.upload(0x1008, 0));
    // Going back to INIT restarts the counter; without that, this second upload would carry a
    // later number than 1.
    driver.request(0x01);
    driver.request(0x02);
    const auto reply = driver.upload(0x1008, 0);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->counter(), 1);
}

}  // namespace
}  // namespace simtest
