// The backend over an in-process loopback capture serving the simulator core: the first
// opening steps' failures, the register and process-image datagrams on the wire from
// bring-up to shutdown, and the frames of the segment's cycle with one gripper and with two.
#include <gtest/gtest.h>
#include <mxk7.h>
#if !defined(_WIN32)
#include <unistd.h>

#include <climits>
#endif

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bus.h"
#include "command_frame.h"
#include "ethercat_segment.h"
#include "loopback_capture.h"
#include "master/pcap_runtime_testing.h"
#include "platform/capture_texts.h"
#include "segment.h"
#include "segment_exchange.h"
#include "wire.h"

namespace {

using ethercat_frames::Datagram;
using ethercat_frames::FPRD;
using ethercat_frames::FPWR;

constexpr std::uint16_t station = 0x1001;

// The datagrams to the gripper's registers 0x0120 (AL Control), 0x0130 (AL Status),
// 0x0810/0x0818 (SyncManagers 2/3) and the two process images, in order.
std::vector<Datagram> register_traffic(const std::vector<loopback::frame>& sent) {
    std::vector<Datagram> picked;
    for (const auto& f : sent) {
        Datagram d = ethercat_frames::sent_datagram(f);
        if ((d.command == FPRD || d.command == FPWR) &&
            (d.ado == 0x0120 || d.ado == 0x0130 || d.ado == 0x0810 || d.ado == 0x0818 ||
             d.ado == 0x1100 || d.ado == 0x1400)) {
            picked.push_back(std::move(d));
        }
    }
    return picked;
}

std::string describe(const Datagram& d) {
    char text[64];
    std::snprintf(text, sizeof text, "%s adp=0x%04X ado=0x%04X len=%zu",
                  d.command == FPRD   ? "FPRD"
                  : d.command == FPWR ? "FPWR"
                                      : "other",
                  d.adp, d.ado, d.data.size());
    return text;
}

std::string opening_error(const char* adapter) {
    try {
        k7::open_bus(0, 0, adapter);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(opened)";
}

// Points the loader at a capture library that does not exist, and back.
void hide_capture_library(bool hidden) {
    pcap_runtime_reset_for_testing();
#if defined(_WIN32)
    pcap_runtime_set_system_directory_for_testing(hidden ? L"C:\\mxk7-no-such-directory" : nullptr);
#else
    pcap_runtime_set_candidates_for_testing(
        hidden ? std::vector<std::string>{"libmxk7-no-such-capture.so"}
               : pcap_runtime_default_candidates());
#endif
}

// Windows keeps its fixed texts; Linux names libpcap and the adapter and keeps the reason.
#if defined(_WIN32)
const std::string no_adapter = "Windows requires an Npcap adapter name";
const std::string unavailable_prefix = "Npcap unavailable: ";
#else
const std::string no_adapter =
    "libpcap needs an adapter name: the network interface of the gripper, such as eth0";
const std::string unavailable_prefix = "libpcap unavailable: ";
#endif

TEST(BackendOpening, EmptyAdapterIsRefusedBeforeTheCaptureLibraryIsLoaded) {
    hide_capture_library(true);
    EXPECT_THROW(k7::open_bus(0, 0, ""), std::invalid_argument);
    EXPECT_EQ(opening_error(""), no_adapter);
    EXPECT_EQ(opening_error(nullptr), no_adapter);

    // With a name, the loader's explanation follows the backend's prefix.
    char loader_message[256] = {};
    EXPECT_EQ(pcap_runtime_load(loader_message), 0);
    EXPECT_EQ(opening_error("eth0"), unavailable_prefix + loader_message);
    hide_capture_library(false);
}

TEST(BackendOpening, AdapterThatCannotBeOpened) {
    struct Case {
        const char* adapter;
        const char* reason;   // what the capture library says
        std::string text;     // what the caller reads
        bool advice = false;  // and the advice on rights after it
    };
#if defined(_WIN32)
    const Case cases[] = {
        {"loopback0", "no such device", "Unable to open Npcap interface"},
        {"loopback0", "loopback0: You don't have permission to capture on that device",
         "Unable to open Npcap interface"}};
#else
    // The advice on rights is for an adapter that exists (lo, in every network namespace);
    // without the rights libpcap fails before it looks for the adapter.
    const Case cases[] = {
        {"loopback0", "No such device exists",
         "Unable to open libpcap interface loopback0: No such device exists"},
        // The adapter's name at the front of libpcap's text is not repeated.
        {"loopback0", "loopback0: No such device exists",
         "Unable to open libpcap interface loopback0: No such device exists"},
        {"lo",
         "lo: You don't have permission to perform this capture on that device "
         "(socket: Operation not permitted)",
         "Unable to open libpcap interface lo: You don't have permission to perform this "
         "capture on that device (socket: Operation not permitted)",
         true},
        {"lo", "Attempt to create packet socket failed - CAP_NET_RAW may be required",
         "Unable to open libpcap interface lo: Attempt to create packet socket failed - "
         "CAP_NET_RAW may be required",
         true},
        {"loopback0",
         "loopback0: You don't have permission to perform this capture on that device "
         "(socket: Operation not permitted)",
         "Unable to open libpcap interface loopback0: No such device exists"},
    };
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        loopback::Capture capture;
        capture.serve(sim::SegmentConfig{});
        capture.fail_open(c.reason);
        const std::string text = opening_error(c.adapter);
#if defined(_WIN32)
        EXPECT_EQ(text, c.text);
#else
        // The advice for this program, in the room that the caller's buffer leaves.
        char program[PATH_MAX] = {};
        ASSERT_GT(readlink("/proc/self/exe", program, sizeof program - 1), 0);
        EXPECT_EQ(text, c.text + (c.advice ? k7::capture_rights_advice(
                                                 program, MXK7_ERROR_SIZE - 1 - c.text.size())
                                           : ""));
        EXPECT_LE(text.size(), std::size_t{MXK7_ERROR_SIZE - 1});
#endif
        EXPECT_EQ(capture.closes(), 0);
    }
}

TEST(BackendOpening, FailureAfterTheAdapterOpenedClosesIt) {
    loopback::Capture capture;
    sim::SegmentConfig config;
    config.device_name = "Zentrak2";
    capture.serve(config);
    EXPECT_EQ(opening_error("loopback0"), "Selected slave is not Zentrak1");
    EXPECT_EQ(capture.opens(), 1);
    EXPECT_EQ(capture.closes(), 1);
    // No state request after a failure before activation: only the PRE-OP request.
    int al_control_writes = 0;
    for (const auto& d : register_traffic(capture.sent())) {
        al_control_writes += d.command == FPWR && d.ado == 0x0120;
    }
    EXPECT_EQ(al_control_writes, 1);
}

TEST(BackendWire, BringUpCycleAndShutdownDatagrams) {
    loopback::Capture capture;
    capture.serve(sim::SegmentConfig{});
    std::unique_ptr<k7::Bus> bus = k7::open_bus(0, 0, "loopback0");
    EXPECT_EQ(bus->period_us(), 10000);
    bus->activate();

    const k7::command_frame move = k7::move_frame(2048, 1000, 50);
    mxk7_status status{};
    EXPECT_EQ(bus->exchange(move, status), k7::exchange_ok);
    EXPECT_EQ(capture.segment().jaw().last_command, 0xAA);
    bus.reset();
    EXPECT_EQ(capture.closes(), 1);
    EXPECT_EQ(capture.segment().al_status(0), 0x0002);

    const std::vector<std::uint8_t> query = {0x18, 0, 0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                             0,    0, 0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<std::uint8_t> moved(move.begin(), move.end());
    const std::vector<Datagram> expected_prefix = {
        {FPWR, station, 0x0120, {0x02, 0x00}},  // PRE-OP
        {FPWR, station, 0x0810, {0x00, 0x11, 26, 0, 0x64, 0, 0x01, 0}},
        {FPWR, station, 0x0818, {0x00, 0x14, 26, 0, 0x20, 0, 0x01, 0}},
        {FPWR, station, 0x0120, {0x04, 0x00}},  // SAFE-OP
    };
    std::vector<Datagram> traffic = register_traffic(capture.sent());
    // ecat_state_check's own AL status polls are not the backend's: drop them between the
    // state requests, keep the backend's from the OP request on.
    std::vector<Datagram> backend;
    bool after_op_request = false;
    for (auto& d : traffic) {
        if (d.command == FPWR && d.ado == 0x0120 && d.data[0] == 0x08) {
            after_op_request = true;
        }
        if (d.ado == 0x0130 && !after_op_request) {
            continue;
        }
        backend.push_back(std::move(d));
    }
    ASSERT_GE(backend.size(), expected_prefix.size() + 5);
    for (std::size_t i = 0; i < expected_prefix.size(); ++i) {
        EXPECT_EQ(describe(backend[i]), describe(expected_prefix[i])) << i;
        EXPECT_EQ(backend[i].data, expected_prefix[i].data) << i;
    }
    std::size_t i = expected_prefix.size();
    EXPECT_EQ(describe(backend[i]), describe({FPWR, station, 0x1100, query}));
    EXPECT_EQ(backend[i].data, query);
    ++i;
    EXPECT_EQ(describe(backend[i]), describe({FPWR, station, 0x0120, {0x08, 0x00}}));
    ++i;
    // The OP wait: status reads, each followed by the query image until plain OP is seen.
    while (i + 1 < backend.size() && backend[i].ado == 0x0130 && backend[i + 1].ado == 0x1100 &&
           backend[i + 1].data == query) {
        i += 2;
    }
    // The one exchange: status, outputs, inputs.
    ASSERT_GE(backend.size(), i + 5);
    EXPECT_EQ(describe(backend[i]), describe({FPRD, station, 0x0130, {0, 0}}));
    EXPECT_EQ(describe(backend[i + 1]), describe({FPRD, station, 0x0130, {0, 0}}));
    EXPECT_EQ(describe(backend[i + 2]), describe({FPWR, station, 0x1100, moved}));
    EXPECT_EQ(backend[i + 2].data, moved);
    EXPECT_EQ(describe(backend[i + 3]), describe({FPRD, station, 0x1400, query}));
    // Shutdown: PRE-OP with the error acknowledge.
    EXPECT_EQ(describe(backend[i + 4]), describe({FPWR, station, 0x0120, {0x12, 0x00}}));
    EXPECT_EQ(backend[i + 4].data, (std::vector<std::uint8_t>{0x12, 0x00}));
}

// The segment's cycle with one gripper sends the frames of the single gripper's exchange,
// byte for byte but for the index each frame is given: the same three frames, each with
// one datagram, as the exchange of one gripper alone.
TEST(BackendWire, OneGripperCycleSendsTheSameFramesAsTheSingleExchange) {
    loopback::Capture capture;
    capture.serve(sim::SegmentConfig{});
    std::unique_ptr<k7::Bus> bus = k7::open_bus(0, 0, "loopback0");
    bus->activate();
    const k7::command_frame move = k7::move_frame(2048, 1000, 50);

    capture.clear_sent();
    mxk7_status single{};
    ASSERT_EQ(bus->exchange(move, single), k7::exchange_ok);
    const std::vector<loopback::frame> expected = capture.sent();

    const std::shared_ptr<k7::Segment> segment = k7::Segment::find("loopback0");
    ASSERT_NE(segment, nullptr);
    capture.clear_sent();
    k7::exchange_slot slot;
    slot.address = station;
    slot.frame = move;
    k7::exchange_segment(segment->port(), &slot, 1);
    const std::vector<loopback::frame> sent = capture.sent();

    EXPECT_EQ(slot.result, k7::exchange_ok);
    EXPECT_EQ(slot.status.target, single.target);
    EXPECT_EQ(slot.status.command, single.command);
    ASSERT_EQ(expected.size(), 3u);
    ASSERT_EQ(sent.size(), expected.size());
    constexpr std::size_t index_byte = 17;  // Ethernet 14, EtherCAT header 2, command 1
    for (std::size_t i = 0; i < sent.size(); ++i) {
        ASSERT_EQ(sent[i].size(), expected[i].size()) << "frame " << i;
        EXPECT_LT(sent[i][index_byte], 16) << "frame " << i << ": an index of the port's buffers";
        loopback::frame same_index = sent[i];
        same_index[index_byte] = expected[i][index_byte];
        EXPECT_EQ(same_index, expected[i]) << "frame " << i;
    }
}

// Two grippers in one cycle, against scripted replies: each kind of datagram travels in one
// frame, in slot order, each datagram with an index of its own; a gripper whose AL status
// is not plain OP gets no output write and no input read that cycle, and the other one
// gets both.
TEST(SegmentCycle, TwoGrippersShareEachFrameAndOneOutOfOpGetsNoCommand) {
    constexpr std::uint16_t first = 0x1001;
    constexpr std::uint16_t second = 0x1003;
    struct Case {
        const char* name;
        std::uint16_t second_al_status;
        std::vector<std::size_t> datagrams_per_frame;
        int second_result;
    };
    const Case cases[] = {
        {"both in OP", 0x0008, {2, 2, 2}, k7::exchange_ok},
        {"second in SAFE-OP", 0x0004, {2, 1, 1}, k7::exchange_offline},
        {"second in OP with an error", 0x0018, {2, 1, 1}, k7::exchange_offline},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loopback::Capture capture;
        capture.set_responder([&c](const loopback::frame& sent) {
            loopback::frame reply = sent;
            reply[6] |= 0x02;
            std::size_t at = ethercat_frames::first_datagram;
            for (const Datagram& d : ethercat_frames::parse_frame(sent)) {
                const std::size_t data_at = at + ethercat_frames::datagram_header_size;
                if (d.ado == 0x0130) {
                    const std::uint16_t al = d.adp == second ? c.second_al_status : 0x0008;
                    reply[data_at] = static_cast<std::uint8_t>(al);
                    reply[data_at + 1] = static_cast<std::uint8_t>(al >> 8);
                } else if (d.ado == 0x1400) {
                    reply[data_at] = 24;
                    reply[data_at + 2] = 0xA1;
                }
                wire::put_u16(reply.data(), data_at + d.data.size(), 1);
                at = data_at + d.data.size() + 2;
            }
            reply.resize(at);
            return std::vector<loopback::frame>{reply};
        });
        loopback::OpenPort port(capture);
        k7::exchange_slot slots[2];
        slots[0].address = first;
        slots[0].frame = k7::move_frame(2048, 1000, 50);
        slots[1].address = second;
        slots[1].frame = k7::move_frame(100, 1000, 50);
        k7::exchange_segment(&tested_master.port, slots, 2);

        EXPECT_EQ(slots[0].result, k7::exchange_ok);
        EXPECT_EQ(slots[1].result, c.second_result);
        const std::vector<loopback::frame> sent = capture.sent();
        ASSERT_EQ(sent.size(), 3u);
        const std::uint16_t registers[] = {0x0130, 0x1100, 0x1400};
        for (std::size_t f = 0; f < sent.size(); ++f) {
            SCOPED_TRACE(testing::Message() << "frame " << f);
            const std::vector<Datagram> datagrams = ethercat_frames::parse_frame(sent[f]);
            ASSERT_EQ(datagrams.size(), c.datagrams_per_frame[f]);
            for (std::size_t k = 0; k < datagrams.size(); ++k) {
                EXPECT_EQ(datagrams[k].command, f == 1 ? FPWR : FPRD);
                EXPECT_EQ(datagrams[k].ado, registers[f]);
                EXPECT_EQ(datagrams[k].adp, k == 0 ? first : second);
                if (k > 0) {
                    EXPECT_NE(datagrams[k].index, datagrams[0].index);
                }
            }
            if (f == 1) {
                EXPECT_EQ(datagrams[0].data,
                          std::vector<std::uint8_t>(slots[0].frame.begin(), slots[0].frame.end()));
            }
        }
    }
}

}  // namespace
