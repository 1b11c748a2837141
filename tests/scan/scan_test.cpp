// The scan over the in-process loopback capture serving the simulator core: what it
// reports of each slave, what it sends (reads, EEPROM read commands, an upload's mailbox
// write, nothing else), and that the slaves are as before it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "al_status_text.h"
#include "bus.h"
#include "ethercat_frames.h"
#include "loopback_capture.h"
#include "master/registers.h"
#include "platform/capture_texts.h"
#include "segment.h"
#include "slave_scan.h"
#include "wire.h"

namespace {

using sim::AlState;

// The scan closes its own port in the background; the stand-in must see that close
// before it is taken down.
void wait_for_close(loopback::Capture& capture, int closes) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (capture.closes() < closes && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(capture.closes(), closes);
}

std::vector<mxk7_slave_info> scan(loopback::Capture& capture) {
    const int closes = capture.closes();
    std::vector<mxk7_slave_info> entries = k7::scan_adapter("loopback0", "the stand-in");
    wait_for_close(capture, closes + 1);
    return entries;
}

sim::SegmentConfig line_of_three() {
    sim::SegmentConfig config;
    config.slaves = 3;
    config.gripper_at = 0;
    sim::SegmentConfig second;
    second.gripper_at = 2;
    config.other_grippers.push_back(second);
    config.diagnosis.sii.push_back({2, {std::nullopt, std::nullopt, 0x00010003u, 456u, {}}});
    config.diagnosis.counters = {{1, 0x0300, 3}, {1, 0x0301, 1}, {1, 0x0309, 2},
                                 {1, 0x030C, 4}, {1, 0x030D, 5}, {1, 0x0311, 6}};
    return config;
}

TEST(Scan, ALineOfAGripperAPlainSlaveAndASecondGripperIsListedWithEveryField) {
    loopback::Capture capture;
    capture.serve(line_of_three());
    const std::vector<mxk7_slave_info> entries = scan(capture);
    ASSERT_EQ(entries.size(), 3u);
    for (int position = 0; position < 3; ++position) {
        const mxk7_slave_info& e = entries[static_cast<std::size_t>(position)];
        SCOPED_TRACE(position);
        EXPECT_EQ(e.size, sizeof(mxk7_slave_info));
        EXPECT_STREQ(e.adapter, "loopback0");
        EXPECT_STREQ(e.adapter_description, "the stand-in");
        EXPECT_EQ(e.position, position);
        EXPECT_EQ(e.station_address, 0);
        EXPECT_EQ(e.al_state, 1);
        EXPECT_STREQ(e.al_state_name, "INIT");
        EXPECT_EQ(e.al_error, 0);
        EXPECT_EQ(e.al_status_code, 0);
        EXPECT_STREQ(e.al_status_text, "0x0000 no error");
        EXPECT_EQ(e.sii_read, 1);
        EXPECT_STREQ(e.problem, "");
        // Both ports of every controller; the last slave closes the loop on port 1.
        EXPECT_EQ(e.ports[0].present + e.ports[1].present + e.ports[2].present + e.ports[3].present,
                  2);
        EXPECT_EQ(e.ports[0].link, 1);
        EXPECT_EQ(e.ports[1].link, position < 2 ? 1 : 0);
        EXPECT_EQ(e.ports[1].loop_closed, position < 2 ? 0 : 1);
    }
    const mxk7_slave_info& first = entries[0];
    EXPECT_EQ(first.is_gripper, 1);
    EXPECT_STREQ(first.device_name, "Zentrak1");
    EXPECT_EQ(first.product_code, 0x00004B37u);
    EXPECT_EQ(first.revision, 0x00010002u);
    EXPECT_EQ(first.serial_number, 123u);

    const mxk7_slave_info& plain = entries[1];
    EXPECT_EQ(plain.is_gripper, 0);
    EXPECT_STREQ(plain.device_name, "Digital inputs 16");
    EXPECT_EQ(plain.vendor_id, 2u);
    EXPECT_EQ(plain.product_code, 0x10u);
    EXPECT_EQ(plain.serial_number, 1u);
    EXPECT_EQ(plain.ports[0].invalid_frames, 3);
    EXPECT_EQ(plain.ports[0].rx_errors, 1);
    EXPECT_EQ(plain.ports[1].forwarded_errors, 2);
    EXPECT_EQ(plain.processing_unit_errors, 4);
    EXPECT_EQ(plain.pdi_errors, 5);
    EXPECT_EQ(plain.ports[1].lost_links, 6);
    EXPECT_EQ(plain.ports[0].lost_links + plain.ports[1].invalid_frames, 0);

    const mxk7_slave_info& second = entries[2];
    EXPECT_EQ(second.is_gripper, 1);
    EXPECT_STREQ(second.device_name, "Zentrak1");
    EXPECT_EQ(second.revision, 0x00010003u);
    EXPECT_EQ(second.serial_number, 456u);
}

// What a slave shows a master: its registers below the process RAM, without the EEPROM
// interface, which the scan's read commands use, and the SyncManager status bytes, which
// an upload's mailbox write and read change as any mailbox traffic does.
std::vector<std::uint8_t> registers(const sim::Segment& segment, std::size_t position) {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t address = 0; address < ecat_register::process_ram; ++address) {
        const bool eeprom = address >= 0x0502 && address <= 0x050F;
        const bool sm_status =
            address >= ecat_register::sync_manager &&
            address < ecat_register::sm_register(ecat_register::sync_managers, 0) &&
            address % ecat_register::sync_manager_block == ecat_register::sm_status;
        const bool event_request =
            address == ecat_register::event_request || address == ecat_register::event_request + 1;
        if (!eeprom && !sm_status && !event_request) {
            bytes.push_back(segment.peek(position, static_cast<std::uint16_t>(address)));
        }
    }
    return bytes;
}

// Every write datagram among the frames sent: its command and register.
std::vector<std::pair<int, int>> writes(const std::vector<loopback::frame>& sent) {
    std::vector<std::pair<int, int>> found;
    for (const loopback::frame& frame : sent) {
        const int command = frame[16];
        const bool read = command == 1 || command == 4 || command == 7;
        if (!read) {
            found.emplace_back(command, wire::get_u16(frame.data(), 20));
        }
    }
    return found;
}

TEST(Scan, AGripperLeftInSafeOpWithAnErrorIsReportedInWordsAndKeepsItsState) {
    // Its SII names nothing, so the scan asks its mailbox for the name object.
    sim::SegmentConfig config;
    config.slaves = 2;
    config.diagnosis.sii.push_back(
        {0, {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::string()}});
    config.diagnosis.start_errors.push_back({0, AlState::safeop, 0x001B});
    loopback::Capture capture;
    capture.serve(config);
    const sim::Segment& segment = capture.segment();
    const std::vector<std::uint8_t> before[2] = {registers(segment, 0), registers(segment, 1)};

    const std::vector<mxk7_slave_info> entries = scan(capture);
    ASSERT_EQ(entries.size(), 2u);
    const mxk7_slave_info& gripper = entries[0];
    EXPECT_EQ(gripper.al_state, 4);
    EXPECT_STREQ(gripper.al_state_name, "SAFE-OP");
    EXPECT_EQ(gripper.al_error, 1);
    EXPECT_EQ(gripper.al_status_code, 0x001B);
    EXPECT_STREQ(gripper.al_status_text, "0x001B sync manager watchdog");
    EXPECT_EQ(gripper.station_address, 0x1001);
    EXPECT_EQ(gripper.is_gripper, 1);
    EXPECT_STREQ(gripper.device_name, "Zentrak1");  // by the upload of 0x1008

    EXPECT_EQ(segment.al_status(0), 0x0014);
    EXPECT_EQ(segment.al_status_code(0), 0x001B);
    EXPECT_EQ(registers(segment, 0), before[0]);
    EXPECT_EQ(registers(segment, 1), before[1]);
    // Writes only to the EEPROM interface (auto-increment) and to the write mailbox of
    // the upload (configured address, the mailbox at 0x1000).
    bool uploaded = false;
    for (const auto& [command, ado] : writes(capture.sent())) {
        SCOPED_TRACE(testing::Message() << "command " << command << " register " << ado);
        EXPECT_TRUE((command == 2 && ado == 0x0502) || (command == 5 && ado == 0x1000));
        uploaded = uploaded || command == 5;
    }
    EXPECT_TRUE(uploaded);
}

TEST(Scan, AnAdapterThatCannotBeOpenedOrHasNoSlaveIsOneEntryWithItsReason) {
    loopback::Capture capture;
    capture.fail_open("loopback0: No such device exists");
    std::vector<mxk7_slave_info> entries = k7::scan_adapter("loopback0", "");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].position, -1);
    EXPECT_STREQ(
        entries[0].problem,
        k7::adapter_open_failed_text("loopback0", "loopback0: No such device exists").c_str());

    capture.set_responder([](const loopback::frame&) { return std::vector<loopback::frame>{}; });
    entries = scan(capture);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].position, -1);
    EXPECT_STREQ(entries[0].problem, "No EtherCAT slave answered");
}

TEST(Scan, AnAdapterThisProcessDrivesIsReadThroughItsRunningPort) {
    // Its SII names nothing; the open has checked its name object, which is not asked again.
    sim::SegmentConfig config;
    config.diagnosis.sii.push_back(
        {0, {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::string()}});
    loopback::Capture capture;
    capture.serve(config);
    std::unique_ptr<k7::Bus> bus = k7::open_bus(0, 0, "loopback0");
    bus->activate();
    // A member of the cycle as an open handle is, which sends nothing here.
    struct Idle final : k7::CycleMember {
        bool cycle_frame(k7::command_frame&) override { return false; }
        void cycle_result(int, const mxk7_status&) override {}
    } idle;
    ASSERT_TRUE(bus->join_cycle(idle));
    ASSERT_EQ(capture.opens(), 1);
    const std::vector<mxk7_slave_info> entries = k7::scan_adapter("loopback0", "");
    EXPECT_EQ(capture.opens(), 1);  // no port of the scan's own
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_STREQ(entries[0].al_state_name, "OP");
    EXPECT_EQ(entries[0].station_address, 0x1001);
    EXPECT_EQ(entries[0].is_gripper, 1);
    EXPECT_STREQ(entries[0].device_name, "Zentrak1");
    bus->leave_cycle();
    bus.reset();
    EXPECT_EQ(capture.closes(), 1);
}

TEST(AlStatusText, StandardCodesInWordsOthersAsUnknownOrTheDevicesOwn) {
    const struct {
        std::uint16_t code;
        const char* text;
    } cases[] = {
        {0x0000, "0x0000 no error"},
        {0x0011, "0x0011 invalid requested state change"},
        {0x001B, "0x001B sync manager watchdog"},
        {0x001D, "0x001D invalid output configuration"},
        {0x0050, "0x0050 EEPROM no access"},
        {0x00FF, "0x00FF unknown AL status code"},
        {0x8001, "0x8001 device-specific error"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(k7::al_status_text(c.code), c.text);
    }
    EXPECT_EQ(k7::al_state_name(0x0014), "SAFE-OP");
    EXPECT_EQ(k7::al_state_name(0x0003), "BOOT");
    EXPECT_EQ(k7::al_state_name(0x0000), "unknown state 0x0");
}

}  // namespace
