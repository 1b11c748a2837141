// What the Windows wire tests share: the link's master end as Wine lists it, the open of
// the gripper on it, and the capture library the session runs on (Wine's own, or the
// event stand-in that tests/windows/CMakeLists.txt installs as the prefix's Npcap).
// Run by tools/windows_wire.sh inside the namespace of the link; MXK7_IFACE names the
// master end, which Wine lists as \Device\NPF_{...} with the Linux name as description.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "mxk7.h"

namespace wiretest {

using adapter_list = std::vector<std::pair<std::string, std::string>>;

adapter_list adapters();
std::string linux_interface();

// The position (from 1) and the capture name of the link's master end.
struct listed_adapter {
    int number = 0;
    std::string name;
};
listed_adapter master_end();

// Polls until the jaw stands within 2 of target; false after 15 s or on a failed read.
bool arrives(mxk7_device* device, int target);

// The event the session's capture library was asked to give (MXK7_STANDIN_EVENT:
// "frames" or "stuck"), or "" for Wine's own library without one.
std::string event_mode();

// What the event stand-in saw in this process, when it is the capture library.
struct standin_counts {
    bool loaded = false;            // the Npcap folder's stand-in is in this process
    unsigned long event_calls = 0;  // pcap_getevent
    unsigned long frames_read = 0;  // frames handed over by pcap_next_ex
};
standin_counts standin();

// A session on the link's master end; fails the test without one.
class WireTest : public ::testing::Test {
  protected:
    void SetUp() override;
    // Opens the gripper, or fails the test with the library's text.
    mxk7_device* open();

    listed_adapter adapter_;
};

}  // namespace wiretest
