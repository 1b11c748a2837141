// The port and the datagram services over a scripted capture: frame layout, index
// rotation, the receive step's rules and the time-outs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "loopback_capture.h"
#include "master/datagram.h"
#include "master/port.h"
#include "platform/capture_driver.h"
#include "stdout_capture.h"

namespace {

using loopback::frame;
using loopback::reply_to;

class Transport : public ::testing::Test {
  protected:
    loopback::Capture capture;
    loopback::OpenPort open{capture};

    // Answers every datagram like one slave: reads get `data`, the counter becomes 1.
    void answer_all(std::vector<std::uint8_t> data = {}, std::uint16_t wkc = 1) {
        capture.set_responder([data, wkc](const frame& sent) {
            return std::vector<frame>{reply_to(sent, wkc, data)};
        });
    }
};

std::chrono::microseconds elapsed_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

TEST_F(Transport, ShortReadIsPaddedTo60BytesAndKeeps14BytesOfTheReply) {
    answer_all({0x08, 0x00});
    for (auto& buffer : tested_master.port.tx_buffers) {
        std::memset(buffer, 0xCC, sizeof buffer);
    }
    for (auto& buffer : tested_master.port.rx_buffers) {
        std::memset(buffer, 0xEE, sizeof buffer);
    }
    unsigned char status[2] = {0x34, 0x12};
    ASSERT_EQ(port_FPRD(&tested_master.port, 0x1001, 0x0130, 2, status, 2000), 1);
    EXPECT_EQ(status[0], 0x08);
    EXPECT_EQ(status[1], 0x00);

    const std::vector<frame> sent = capture.sent();
    ASSERT_EQ(sent.size(), 1U);
    const frame& f = sent[0];
    ASSERT_EQ(f.size(), 60U);
    const frame expected_head = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x01, 0x01, 0x01,
                                 0x01, 0x01, 0x88, 0xA4, 0x0E, 0x10, 0x04, 0x01, 0x01, 0x10,
                                 0x30, 0x01, 0x02, 0x00, 0x00, 0x00, 0x34, 0x12, 0x00, 0x00};
    EXPECT_EQ(frame(f.begin(), f.begin() + 30), expected_head);
    EXPECT_EQ(frame(f.begin() + 30, f.end()), frame(30, 0x00));

    const int index = f[17];
    EXPECT_EQ(tested_master.port.tx_lengths[index], 30);
    const frame reply = reply_to(f, 1, {0x08, 0x00});
    EXPECT_EQ(
        frame(tested_master.port.rx_buffers[index], tested_master.port.rx_buffers[index] + 14),
        frame(reply.begin() + 16, reply.begin() + 30));
    EXPECT_EQ(tested_master.port.rx_buffers[index][14], 0xEE);
    EXPECT_EQ(tested_master.port.rx_state[index].load(), buffer_empty);
}

TEST_F(Transport, WritesOfEveryServiceCarryTheirCommandAndAddressUnpadded) {
    answer_all();
    unsigned char data[40];
    for (int i = 0; i < 40; ++i) {
        data[i] = static_cast<unsigned char>(i);
    }
    struct service_case {
        int (*call)(std::uint16_t, unsigned char*);
        std::uint8_t command;
        std::uint16_t adp;
    };
    const service_case cases[] = {
        {[](std::uint16_t n, unsigned char* d) {
             return port_APRD(&tested_master.port, 0, 0x10, n, d, 2000);
         },
         1, 0},
        {[](std::uint16_t n, unsigned char* d) {
             return port_APWR(&tested_master.port, 0xFFFF, 0x10, n, d, 2000);
         },
         2, 0xFFFF},
        {[](std::uint16_t n, unsigned char* d) {
             return port_FPRD(&tested_master.port, 0x1001, 0x10, n, d, 2000);
         },
         4, 0x1001},
        {[](std::uint16_t n, unsigned char* d) {
             return port_FPWR(&tested_master.port, 0x1001, 0x10, n, d, 2000);
         },
         5, 0x1001},
        {[](std::uint16_t n, unsigned char* d) {
             return port_FPRD(&tested_master.port, 0x1002, 0x10, n, d, 2000);
         },
         4, 0x1002},
        {[](std::uint16_t n, unsigned char* d) {
             return port_FPWR(&tested_master.port, 0x1002, 0x10, n, d, 2000);
         },
         5, 0x1002},
        {[](std::uint16_t n, unsigned char* d) {
             return port_BWR(&tested_master.port, 0, 0x10, n, d, 2000);
         },
         8, 0},
    };
    for (const service_case& c : cases) {
        capture.clear_sent();
        ASSERT_EQ(c.call(40, data), 1) << "command " << int(c.command);
        const frame f = capture.sent().at(0);
        ASSERT_EQ(f.size(), 68U);
        EXPECT_EQ(f[16], c.command);
        EXPECT_EQ(f[18] | (f[19] << 8), c.adp);
        EXPECT_EQ(f[14] | (f[15] << 8), 0x1000 | 52);
        EXPECT_EQ(f[22] | (f[23] << 8), 40);
        EXPECT_EQ(frame(f.begin() + 26, f.begin() + 66), frame(data, data + 40));
    }
}

TEST_F(Transport, BroadcastReadPrintsItsTwoLines) {
    answer_all({0x05, 0x00}, 3);
    unsigned char type[2] = {};
    int wkc = 0;
    const std::string out = testsupport::captured_stdout(
        [&] { wkc = port_BRD(&tested_master.port, 0, 0x0000, 2, type, 100000); });
    EXPECT_EQ(wkc, 3);
    EXPECT_EQ(out,
              "port_BRD: Sending BRD frame, idx=1, ADO=0x0000, timeout=100000 us\n"
              "port_BRD: port_transceive returned wkc=3\n");
    EXPECT_EQ(capture.sent().at(0)[16], 7);
}

TEST_F(Transport, IndexesRotateAndSkipBusyOnes) {
    tested_master.port.last_index = 2;
    tested_master.port.rx_state[3] = buffer_allocated;
    tested_master.port.rx_state[4] = buffer_sent;
    EXPECT_EQ(port_get_index(&tested_master.port), 5);
    EXPECT_EQ(tested_master.port.last_index, 5);
    EXPECT_EQ(tested_master.port.rx_state[5].load(), buffer_allocated);

    tested_master.port.last_index = 15;
    EXPECT_EQ(port_get_index(&tested_master.port), 0);

    for (auto& state : tested_master.port.rx_state) {
        state = buffer_allocated;
    }
    EXPECT_EQ(port_get_index(&tested_master.port), -1);
    unsigned char data[2] = {};
    EXPECT_EQ(port_FPRD(&tested_master.port, 0x1001, 0x0130, 2, data, 1000), no_frame);
    EXPECT_TRUE(capture.sent().empty());
}

TEST_F(Transport, OwnFrameSeenByTheCaptureIsSkippedAndTheReplyCompletes) {
    capture.set_responder([](const frame& sent) {
        return std::vector<frame>{sent, reply_to(sent, 1, {0xAB})};
    });
    unsigned char value = 0;
    EXPECT_EQ(port_FPRD(&tested_master.port, 0x1001, 0x0805, 1, &value, 2000), 1);
    EXPECT_EQ(value, 0xAB);
}

// What the capture shows at every poll that finds nothing else, up to the deadline.
void quiet(loopback::Capture& capture, const frame& /*foreign*/) {
    capture.flood({});
}

void foreign_traffic(loopback::Capture& capture, const frame& foreign) {
    capture.flood(foreign);
}

void another_index_reply(loopback::Capture& capture, const frame& /*foreign*/) {
    // Index 9 is awaiting a reply too; its reply keeps arriving.
    tested_master.port.rx_state[9] = buffer_sent;
    tested_master.port.tx_lengths[9] = 30;
    frame other = ethercat_frames::build_frame({{ethercat_frames::FPRD, 0, 0, {0, 0}, 1}});
    other[17] = 9;
    std::copy(other.begin(), other.end(), tested_master.port.tx_buffers[9]);
    other[6] |= 0x02;  // passed through a slave
    other[28] = 1;
    capture.flood(other);
}

TEST_F(Transport, UnansweredDatagramTimesOutWithMinusOneOrMinusTwoNeverZero) {
    frame foreign(60, 0);
    foreign[12] = 0x08;  // IPv4
    struct timeout_case {
        const char* name;
        void (*between_polls)(loopback::Capture& capture, const frame& foreign);
        std::vector<frame> (*shown)(const frame& sent, const frame& foreign);
        int expected;
    };
    const timeout_case cases[] = {
        {"nothing", quiet, [](const frame&, const frame&) { return std::vector<frame>{}; },
         no_frame},
        {"own frame only", quiet,
         [](const frame& s, const frame&) { return std::vector<frame>{s}; }, no_frame},
        {"processed by no slave, from a segment that does not mark its frames", quiet,
         [](const frame& s, const frame&) {
             frame unmarked = reply_to(s, 0);
             unmarked[6] &= static_cast<std::uint8_t>(~0x02);
             return std::vector<frame>{unmarked};
         },
         no_frame},
        {"foreign frame, then quiet", quiet,
         [](const frame& s, const frame& f) {
             return std::vector<frame>{s, f};
         },
         no_frame},
        {"foreign traffic up to the deadline", foreign_traffic,
         [](const frame& s, const frame&) { return std::vector<frame>{s}; }, other_frame},
        {"another index's reply up to the deadline", another_index_reply,
         [](const frame& s, const frame&) { return std::vector<frame>{s}; }, other_frame},
    };
    for (const timeout_case& c : cases) {
        c.between_polls(capture, foreign);
        capture.set_responder([&c, &foreign](const frame& sent) { return c.shown(sent, foreign); });
        unsigned char data[2] = {0x5A, 0xA5};
        const auto start = std::chrono::steady_clock::now();
        const int result = port_FPRD(&tested_master.port, 0x1001, 0x0130, 2, data, 5000);
        const auto waited = elapsed_since(start);
        EXPECT_GE(waited.count(), 4999) << c.name << ": the full time-out";
        EXPECT_LT(waited, std::chrono::seconds(1)) << c.name << ": ends soon after its deadline";
        EXPECT_EQ(result, c.expected) << c.name;
        EXPECT_EQ(data[0], 0x5A) << c.name << ": buffer must stay untouched";
        EXPECT_EQ(data[1], 0xA5) << c.name;
    }
    capture.flood({});
    EXPECT_EQ(tested_master.port.rx_state[9].load(), buffer_received);
    tested_master.port.rx_state[9] = buffer_empty;
    for (const auto& state : tested_master.port.rx_state) {
        EXPECT_EQ(state.load(), buffer_empty);
    }
}

// A frame that passed through a slave carries bit 0x02 in byte 6 of its source address, so a
// reply with working counter 0 (a slave refusing a read of its empty mailbox) is told from
// the port's own frame: it ends the wait at once with 0, the data left untouched.
TEST_F(Transport, ReplyWithWorkingCounterZeroFromTheSegmentEndsTheWaitAtOnce) {
    capture.set_responder([](const frame& sent) {
        return std::vector<frame>{sent, reply_to(sent, 0, {0x11, 0x22})};
    });
    unsigned char data[2] = {0x5A, 0xA5};
    const int polls_before = capture.polls();
    const int result = port_FPRD(&tested_master.port, 0x1001, 0x1080, 2, data, 2000000);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(data[0], 0x5A);
    EXPECT_EQ(data[1], 0xA5);
    EXPECT_EQ(capture.polls() - polls_before, 2)
        << "the own frame, then the reply: no wait for the deadline";
    for (const auto& state : tested_master.port.rx_state) {
        EXPECT_EQ(state.load(), buffer_empty);
    }
}

TEST_F(Transport, FramesThatCannotBeTheReplyAreIgnored) {
    // Each case returns a frame that must not complete the datagram, then the genuine
    // reply; the service must still return that reply's counter and data.
    struct ignored_case {
        const char* name;
        frame (*spoil)(frame reply);
        std::uint32_t captured_length;  // 0: the frame's size
    };
    const ignored_case cases[] = {
        {"foreign EtherType",
         [](frame r) {
             r[13] = 0x00;
             return r;
         },
         0},
        {"captured length below 28", [](frame r) { return r; }, 27},
        {"index 16 or more",
         [](frame r) {
             r[17] = 16;
             return r;
         },
         0},
        {"index of an empty buffer",
         [](frame r) {
             r[17] = static_cast<std::uint8_t>((r[17] + 7) % 16);
             return r;
         },
         0},
        {"index of an allocated buffer",
         [](frame r) {
             r[17] = static_cast<std::uint8_t>((r[17] + 3) % 16);
             tested_master.port.rx_state[r[17]] = buffer_allocated;
             return r;
         },
         0},
        {"shorter than the datagram sent",
         [](frame r) {
             r.resize(r.size() - 1);
             return r;
         },
         0},
        {"length word beyond the frame",
         [](frame r) {
             r[22] = 0x00;
             r[23] = 0x01;  // 256 bytes claimed
             return r;
         },
         0},
        // The right index, but the header of another datagram: one that had the index
        // before, or a slave's garbled answer.
        {"another command",
         [](frame r) {
             r[16] = 5;  // FPWR
             return r;
         },
         0},
        {"another station address",
         [](frame r) {
             r[18] ^= 0x01;
             return r;
         },
         0},
        {"another register",
         [](frame r) {
             r[20] = 0x04;
             r[21] = 0x08;  // 0x0804
             return r;
         },
         0},
        {"a shorter datagram claimed",
         [](frame r) {
             r[22] = 0x01;
             return r;
         },
         0},
        {"a longer datagram claimed, in a full frame",
         [](frame r) {
             r.resize(1518, 0x00);
             r[22] = 1490 & 0xFF;
             r[23] = 1490 >> 8;
             r[1516] = 0x03;  // a working counter at 26 + 1490
             return r;
         },
         0},
    };
    for (const ignored_case& c : cases) {
        capture.set_responder([&c](const frame& sent) {
            frame spoiled = c.spoil(reply_to(sent, 7, {0x99, 0x98}));
            frame good = reply_to(sent, 1, {0x11, 0x22});
            return std::vector<frame>{spoiled, good};
        });
        if (c.captured_length != 0) {
            // Deliver the spoiled frame with the reported captured length instead.
            capture.set_responder([&c, this](const frame& sent) {
                capture.inject(reply_to(sent, 7, {0x99, 0x98}), c.captured_length);
                return std::vector<frame>{reply_to(sent, 1, {0x11, 0x22})};
            });
        }
        unsigned char data[2] = {};
        EXPECT_EQ(port_FPRD(&tested_master.port, 0x1001, 0x0130, 2, data, 20000), 1) << c.name;
        EXPECT_EQ(data[0], 0x11) << c.name;
        EXPECT_EQ(data[1], 0x22) << c.name;
        for (auto& state : tested_master.port.rx_state) {
            EXPECT_NE(state.load(), buffer_received) << c.name;
            state = buffer_empty;
        }
    }
}

frame foreign_broadcast() {
    frame f(60, 0);
    std::memset(f.data(), 0xFF, 6);
    f[12] = 0x88;
    f[13] = 0xB5;  // another protocol's EtherType
    return f;
}

TEST_F(Transport, ReplyQueuedBehindManyForeignFramesIsReadWithoutPausing) {
    // More frames than a last look at the deadline reads. A pause after each frame would
    // put at least 10 us between every two polls, 200 ms in all; read back to back, they
    // come at the pace of the classification, also in a sanitizer build on a busy machine.
    // The time-out is generous, so only the pace is judged, never the machine's speed.
    capture.set_responder([](const frame& sent) {
        std::vector<frame> shown(20000, foreign_broadcast());
        shown.push_back(reply_to(sent, 1, {0x08, 0x00}));
        return shown;
    });
    capture.record_poll_times();
    unsigned char status[2] = {};
    EXPECT_EQ(port_FPRD(&tested_master.port, 0x1001, 0x0130, 2, status, 5000000), 1);
    EXPECT_EQ(status[0], 0x08);
    const auto times = capture.poll_times();
    ASSERT_EQ(times.size(), 20001u);
    std::vector<std::chrono::steady_clock::duration> gaps;
    for (std::size_t i = 1; i < times.size(); ++i) {
        gaps.push_back(times[i] - times[i - 1]);
    }
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    EXPECT_LT(gaps[gaps.size() / 2], std::chrono::microseconds(10));
}

TEST_F(Transport, ReplyThatArrivedBeforeTheDeadlineCountsWhenTheWaiterLooksAfterIt) {
    // The waiter is preempted right after a poll that found nothing; meanwhile the reply
    // arrives behind some foreign frames, and the waiter resumes past its deadline.
    bool preempted = false;
    capture.after_empty_poll([&] {
        if (preempted) {
            return;
        }
        preempted = true;
        for (int i = 0; i < 100; ++i) {
            capture.inject(foreign_broadcast());
        }
        capture.inject(reply_to(capture.sent().back(), 1, {0x04, 0x00}));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    unsigned char status[2] = {};
    EXPECT_EQ(port_FPRD(&tested_master.port, 0x1001, 0x0130, 2, status, 1000), 1);
    EXPECT_EQ(status[0], 0x04);
    EXPECT_TRUE(preempted);
}

TEST_F(Transport, ReplyForAnotherIndexIsParkedForItsOwnWaiter) {
    // A second datagram is in flight under index j; its reply arrives first.
    const int j = port_get_index(&tested_master.port);
    unsigned char* other = tested_master.port.tx_buffers[j];
    port_setup_header(other);
    const frame other_request = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
                                 0x88, 0xA4, 0x0E, 0x10, 0x04, static_cast<std::uint8_t>(j),
                                 0x02, 0x10, 0x30, 0x01, 0x02, 0x00,
                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    std::memcpy(other, other_request.data(), other_request.size());
    tested_master.port.tx_lengths[j] = 30;
    tested_master.port.rx_state[j] = buffer_sent;

    capture.set_responder([&other_request](const frame& sent) {
        return std::vector<frame>{reply_to(other_request, 2, {0x04, 0x00}),
                                  reply_to(sent, 1, {0x02, 0x00})};
    });
    unsigned char mine[2] = {};
    EXPECT_EQ(port_FPRD(&tested_master.port, 0x1001, 0x0130, 2, mine, 20000), 1);
    EXPECT_EQ(mine[0], 0x02);
    EXPECT_EQ(tested_master.port.rx_state[j].load(), buffer_received);

    const int polls_before = capture.polls();
    EXPECT_EQ(port_wait_reply(&tested_master.port, j, 0), 2);
    EXPECT_EQ(capture.polls(), polls_before) << "a parked reply is collected without polling";
    EXPECT_EQ(tested_master.port.rx_state[j].load(), buffer_complete);
    EXPECT_EQ(tested_master.port.rx_buffers[j][10], 0x04);
}

namespace {

// Holds the replies until two datagrams are out, then returns them last one first, each
// with the low byte of its station address as data.
void answer_pairs_last_first(loopback::Capture& capture) {
    auto lock = std::make_shared<std::mutex>();
    auto requests = std::make_shared<std::vector<frame>>();
    capture.set_responder([lock, requests](const frame& sent) {
        std::lock_guard<std::mutex> hold(*lock);
        requests->push_back(sent);
        if (requests->size() < 2) {
            return std::vector<frame>{};
        }
        std::vector<frame> replies;
        for (auto it = requests->rbegin(); it != requests->rend(); ++it) {
            const std::uint8_t station = (*it)[18];
            replies.push_back(reply_to(*it, 1, {station, station}));
        }
        requests->clear();
        return replies;
    });
}

}  // namespace

TEST_F(Transport, ConcurrentWaitersEachGetTheirOwnReplyWhenRepliesCrossOver) {
    // Replies are held until both datagrams are out, then returned last one first.
    answer_pairs_last_first(capture);
    for (int round = 0; round < 20; ++round) {
        unsigned char a[2] = {};
        unsigned char b[2] = {};
        int result_a = 0;
        int result_b = 0;
        std::thread first(
            [&] { result_a = port_FPRD(&tested_master.port, 0x1011, 0x0130, 2, a, 500000); });
        std::thread second(
            [&] { result_b = port_FPRD(&tested_master.port, 0x1022, 0x0130, 2, b, 500000); });
        first.join();
        second.join();
        EXPECT_EQ(result_a, 1);
        EXPECT_EQ(result_b, 1);
        EXPECT_EQ(a[0], 0x11);
        EXPECT_EQ(b[0], 0x22);
    }
}

// What a segment does with the reply of each read: returns it at once, loses it, holds
// it (a stalled segment), or returns everything it held and then the reply.
enum class fate { answer, lose, hold, release };

// Reads the same register once per entry of `plan`; the segment answers read n with the
// data n. Returns what each read got: its data, or -1 for no reply.
std::vector<int> numbered_reads(loopback::Capture& capture, const std::vector<fate>& plan) {
    auto held = std::make_shared<std::vector<frame>>();
    auto count = std::make_shared<int>(0);
    capture.set_responder([held, count, &plan](const frame& sent) {
        const int n = ++*count;
        const frame reply =
            reply_to(sent, 1, ethercat_frames::u16_bytes(static_cast<std::uint16_t>(n)));
        std::vector<frame> shown;
        switch (plan.at(static_cast<std::size_t>(n - 1))) {
            case fate::answer:
                shown.push_back(reply);
                break;
            case fate::lose:
                break;
            case fate::hold:
                held->push_back(reply);
                break;
            case fate::release:
                shown = *held;
                held->clear();
                shown.push_back(reply);
                break;
        }
        return shown;
    });
    std::vector<int> got;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        unsigned char data[2] = {};
        const int wkc = port_FPRD(&tested_master.port, 0x1001, 0x0130, 2, data, 2000);
        got.push_back(wkc == 1 ? data[0] | (data[1] << 8) : -1);
    }
    return got;
}

std::vector<fate> plan_of(std::initializer_list<std::pair<int, fate>> runs) {
    std::vector<fate> plan;
    for (const auto& [length, what] : runs) {
        plan.insert(plan.end(), static_cast<std::size_t>(length), what);
    }
    return plan;
}

// Sixteen datagrams on, an index comes round again, here with the very same datagram: only
// the order in which the segment returns frames tells a late reply from the new one's.
TEST_F(Transport, LateReplyOfAnEarlierDatagramNeverAnswersALaterOne) {
    struct late_case {
        const char* name;
        std::vector<fate> plan;
        int failing_after_the_fault;  // answered reads that may still fail
    };
    const late_case cases[] = {
        {"a stall of 16 reads, then every held reply at once",
         plan_of({{16, fate::hold}, {1, fate::release}, {20, fate::answer}}), 0},
        {"a stall of 20 reads, then every held reply at once",
         plan_of({{20, fate::hold}, {1, fate::release}, {20, fate::answer}}), 0},
        // The first reply after the cut cannot be told from a late one and is dropped;
        // no more than that one.
        {"a link cut for 20 reads, then back", plan_of({{20, fate::lose}, {20, fate::answer}}), 1},
        {"one lost reply", plan_of({{2, fate::answer}, {1, fate::lose}, {20, fate::answer}}), 0},
    };
    for (const late_case& c : cases) {
        capture.clear_sent();
        const std::vector<int> got = numbered_reads(capture, c.plan);
        const std::vector<frame> sent = capture.sent();
        ASSERT_EQ(sent.size(), c.plan.size()) << c.name;
        ASSERT_EQ(sent[2][17], sent[18][17]) << c.name << ": the index comes round again";
        int failed_after = 0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            const int number = static_cast<int>(i) + 1;
            if (c.plan[i] == fate::lose || c.plan[i] == fate::hold) {
                EXPECT_EQ(got[i], -1) << c.name << ": read " << number;
            } else if (got[i] == -1) {
                ++failed_after;
            } else {
                EXPECT_EQ(got[i], number) << c.name << ": read " << number << " got another's";
            }
        }
        EXPECT_LE(failed_after, c.failing_after_the_fault) << c.name;
        if (c.failing_after_the_fault > 0) {
            EXPECT_EQ(got.back(), static_cast<int>(got.size())) << c.name;
        }
    }
}

// The same port over a capture that offers something to sleep on: a lone waiter sleeps
// in the kernel instead of polling every 10 us, and every result stays the same.
class SleepingWait : public ::testing::Test {
  protected:
    struct offered {
        explicit offered(loopback::Capture& capture) { capture.offer_wait(); }
    };
    loopback::Capture capture;
    offered offer{capture};
    loopback::OpenPort open{capture};
};

TEST_F(SleepingWait, ALoneWaiterSleepsToTheTimeOutOrUntilTheLateReply) {
    ASSERT_TRUE(port_sleeps_for_testing(&tested_master.port));
    unsigned char data[2] = {};
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port_FPRD(&tested_master.port, 0x1001, 0x0130, 2, data, 20000), no_frame);
    EXPECT_GE(elapsed_since(start), std::chrono::microseconds(20000));
    // Spinning polls about 2000 times in 20 ms; sleeping wakes every 0.5 ms at most.
    EXPECT_LT(capture.polls(), 200);

    // A reply 5 ms late, while the waiter sleeps, ends the wait long before its second.
    std::thread late;
    capture.set_responder([&](const frame& sent) {
        late = std::thread([this, sent] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            capture.inject(reply_to(sent, 1, {0x08, 0x00}));
        });
        return std::vector<frame>{};
    });
    const int polls_before = capture.polls();
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(port_FPRD(&tested_master.port, 0x1001, 0x0130, 2, data, 1000000), 1);
    const auto took = elapsed_since(start);
    late.join();
    EXPECT_EQ(data[0], 0x08);
    EXPECT_GE(took, std::chrono::microseconds(5000));
    EXPECT_LT(took, std::chrono::microseconds(500000));
    EXPECT_LT(capture.polls() - polls_before, 100);

    // Foreign frames keep it awake, and the time-out stays other_frame.
    capture.set_responder(nullptr);
    frame foreign(60, 0x00);
    foreign[12] = 0x08;
    capture.flood(foreign);
    EXPECT_EQ(port_FPRD(&tested_master.port, 0x1001, 0x0130, 2, data, 5000), other_frame);
    capture.flood({});
}

TEST_F(SleepingWait, ASourceThatStaysReadableFallsBackToTheSpin) {
    capture.stay_readable();
    unsigned char data[2] = {};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port_FPRD(&tested_master.port, 0x1001, 0x0130, 2, data, 20000), no_frame);
    EXPECT_GE(elapsed_since(start), std::chrono::microseconds(20000));
    // The spin's 10 us pause allows 2000 polls; a loop through a wait that returns at
    // once makes many times that.
    EXPECT_LE(capture.polls(), 2100);
}

TEST_F(SleepingWait, WaitersAtOnceStillCollectRepliesTheOtherOneRead) {
    // Both datagrams' replies come back together, the second one's first: either waiter
    // may read the other's reply and park it.
    answer_pairs_last_first(capture);
    for (int round = 0; round < 20; ++round) {
        unsigned char a[2] = {};
        unsigned char b[2] = {};
        int result_a = 0;
        int result_b = 0;
        const auto start = std::chrono::steady_clock::now();
        std::thread first(
            [&] { result_a = port_FPRD(&tested_master.port, 0x1011, 0x0130, 2, a, 500000); });
        // The first one sleeps alone before the second one comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::thread second(
            [&] { result_b = port_FPRD(&tested_master.port, 0x1022, 0x0130, 2, b, 500000); });
        first.join();
        second.join();
        EXPECT_EQ(result_a, 1);
        EXPECT_EQ(result_b, 1);
        EXPECT_EQ(a[0], 0x11);
        EXPECT_EQ(b[0], 0x22);
        // Not at the half-second time-out: a parked reply is found within a sleep's bound.
        EXPECT_LT(elapsed_since(start), std::chrono::milliseconds(250)) << "round " << round;
    }
}

TEST_F(Transport, ZeroTimeoutStillPollsOnce) {
    answer_all({0x01, 0x00});
    unsigned char data[2] = {};
    EXPECT_EQ(port_FPRD(&tested_master.port, 0x1001, 0x0130, 2, data, 0), 1);
    EXPECT_EQ(data[0], 0x01);
}

TEST_F(Transport, OversizedCaptureIsCutTo1518Bytes) {
    capture.set_responder([](const frame& sent) {
        frame reply = reply_to(sent, 1, {0x42, 0x00});
        reply.resize(4000, 0x77);
        return std::vector<frame>{reply};
    });
    unsigned char data[2] = {};
    EXPECT_EQ(port_FPRD(&tested_master.port, 0x1001, 0x0130, 2, data, 20000), 1);
    EXPECT_EQ(data[0], 0x42);
    EXPECT_EQ(tested_master.port.temp_length, 1518);
}

TEST_F(Transport, DataLongerThanOneFrameIsRefusedUnsent) {
    std::vector<unsigned char> data(1491, 0);
    EXPECT_EQ(port_FPWR(&tested_master.port, 0x1001, 0x1000, 1491, data.data(), 1000), no_frame);
    EXPECT_TRUE(capture.sent().empty());
    answer_all();
    EXPECT_EQ(port_FPWR(&tested_master.port, 0x1001, 0x1000, 1490, data.data(), 20000), 1);
    EXPECT_EQ(capture.sent().at(0).size(), 1518U);
}

TEST(PortLifecycle, OpenFailuresLeaveThePortClosedWithTheCaptureText) {
    loopback::Capture capture;
    capture.fail_open("no such device exists");
    EXPECT_EQ(port_open(&tested_master.port, "nothing0", 0), 0);
    EXPECT_EQ(tested_master.port.capture, nullptr);
    EXPECT_STREQ(port_open_error(&tested_master.port), "no such device exists");

    capture.fail_nonblock("cannot be made non-blocking");
    EXPECT_EQ(port_open(&tested_master.port, "loopback0", 0), 0);
    EXPECT_EQ(tested_master.port.capture, nullptr);
    EXPECT_EQ(capture.closes(), 1);
    EXPECT_STREQ(port_open_error(&tested_master.port), "cannot be made non-blocking");

    ASSERT_EQ(port_open(&tested_master.port, "loopback0", 0), 1);
    EXPECT_STREQ(port_open_error(&tested_master.port), "");
    // Made on every open, except under Wine, whose stub of it would abort the process.
    EXPECT_EQ(capture.min_copy_calls(), minimum_copy_call_unsafe() ? 0 : 2);
    EXPECT_EQ(port_close(&tested_master.port), 0);
    EXPECT_EQ(port_close(&tested_master.port), 0);
    EXPECT_EQ(capture.closes(), 2);
    EXPECT_EQ(tested_master.port.capture, nullptr);
}

}  // namespace
