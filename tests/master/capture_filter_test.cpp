// The Linux open's kernel filter on a real link: while another protocol floods the
// adapter, the port's capture hands over EtherCAT frames only, frames with the port's own
// source address among them, and the slave's replies still come through.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "flood.h"
#include "master/pcap_runtime_testing.h"
#include "master/port.h"
#include "master/slaves.h"
#include "sim_link.h"

namespace {
// The master whose port these tests open.
ecat_master_state tested_master;
}  // namespace

namespace {

using namespace std::chrono_literals;

struct seen_frames {
    int ethercat = 0;
    int foreign = 0;
    int own = 0;       // identical to the frame sent
    int answered = 0;  // the sent frame come back with a working counter
};

// Sends one BRD frame through a second handle on the adapter (a Linux socket is not shown
// what it sent itself; a second one is, as every frame is on Windows) and reads the
// port's capture for a while.
seen_frames send_and_read(pcap_t* capture, pcap_t* sender) {
    std::vector<unsigned char> request(60, 0);
    port_setup_header(request.data());
    const unsigned char datagram[] = {0x0E, 0x10, 0x07, 0x05, 0x00, 0x00,
                                      0x00, 0x00, 0x02, 0x00, 0x00, 0x00};
    std::memcpy(request.data() + 14, datagram, sizeof datagram);
    pcap_sendpacket(sender, request.data(), static_cast<int>(request.size()));
    seen_frames seen;
    const auto end = std::chrono::steady_clock::now() + 200ms;
    while (std::chrono::steady_clock::now() < end) {
        pcap_pkthdr* header = nullptr;
        const unsigned char* data = nullptr;
        if (pcap_next_ex(capture, &header, &data) != 1) {
            std::this_thread::sleep_for(50us);
            continue;
        }
        if (header->caplen < 30 || data[12] != 0x88 || data[13] != 0xA4) {
            ++seen.foreign;
            continue;
        }
        ++seen.ethercat;
        if (header->caplen == request.size() &&
            std::memcmp(data, request.data(), request.size()) == 0) {
            ++seen.own;
        } else if (data[17] == 0x05 && (data[28] | (data[29] << 8)) == 1) {
            ++seen.answered;
        }
    }
    return seen;
}

TEST(CaptureFilter, UnderAFloodThePortSeesEtherCatOnlyItsOwnFramesIncluded) {
    const std::string why = simtest::integration_skip_reason();
    if (!why.empty()) {
        GTEST_SKIP() << "needs a network namespace: " << why;
    }
    simtest::SimLink link;
    simtest::ForeignFlood flood(link.simulator_interface(), 100000);

    for (const bool filtered : {true, false}) {
        pcap_runtime_set_ethercat_filter_for_testing(filtered);
        ASSERT_EQ(port_open(&tested_master.port, link.master_interface().c_str(), 0), 1)
            << port_open_error(&tested_master.port);
        char message[PCAP_ERRBUF_SIZE] = {};
        pcap_t* sender = pcap_open_live(link.master_interface().c_str(), 65536, 0, 1, message);
        ASSERT_NE(sender, nullptr) << message;
        std::this_thread::sleep_for(50ms);  // the flood's bursts meet the open capture
        const seen_frames seen = send_and_read(tested_master.port.capture, sender);
        pcap_close(sender);
        port_close(&tested_master.port);
        if (filtered) {
            EXPECT_EQ(seen.foreign, 0);
            EXPECT_EQ(seen.own, 1);
            EXPECT_EQ(seen.answered, 1);
            EXPECT_EQ(seen.ethercat, 2);
        } else {
            // The flood is seen, and fills the ring's 32 slots so that EtherCAT frames
            // may be dropped: nothing to expect of them here.
            EXPECT_GT(seen.foreign, 0) << "without the filter the flood is seen";
        }
    }
    pcap_runtime_set_ethercat_filter_for_testing(true);
}

}  // namespace
