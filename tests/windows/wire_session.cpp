/*
 * Picks the adapter under test, opens the gripper on it, polls its position and looks up which
 * capture library the process has loaded. SetUp matches the interface name from the environment
 * against the adapter descriptions and keeps the entry found, whose name open then passes to the
 * library.
 */
#include "wire_session.h"

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace wiretest {

namespace {

void MXK7_CALL collect(const char* name, const char* description, void* user) {
    static_cast<adapter_list*>(user)->emplace_back(name, description);
}

}  // namespace

adapter_list adapters() {
    adapter_list list;
    char error[MXK7_ERROR_SIZE] = {};
    EXPECT_EQ(mxk7_list_adapters(collect, &list, error), 0) << error;
    return list;
}

std::string linux_interface() {
    const char* name = std::getenv("MXK7_IFACE");
    return name != nullptr ? name : "";
}

listed_adapter master_end() {
    const adapter_list list = adapters();
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].second == linux_interface()) {
            // Indexes start at 0 but the number at 1, so the first entry gives 1. Without a match
            // the result has number 0 and an empty name, which SetUp checks.
            return {static_cast<int>(i) + 1, list[i].first};
        }
    }
    return {};
}

bool arrives(mxk7_device* device, int target) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < until) {
        mxk7_status status{};
        char error[MXK7_ERROR_SIZE] = {};
        if (mxk7_read(device, &status, error) != 0) {
            ADD_FAILURE() << error;
            return false;
        }
        // For target 100 this accepts 98 to 102, and only at rest, so a jaw passing through the
        // range doesn't count.
        if (status.position >= target - 2 && status.position <= target + 2 && !status.moving) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string event_mode() {
    const char* mode = std::getenv("MXK7_STANDIN_EVENT");
    return mode != nullptr ? mode : "";
}

standin_counts standin() {
    wchar_t path[MAX_PATH] = {};
    // The 32 characters held back leave room for the 16 appended below and the terminator.
    const UINT length = GetSystemDirectoryW(path, MAX_PATH - 32);
    standin_counts counts{};
    if (length == 0 || length >= MAX_PATH - 32) {
        return counts;
    }
    wcscat(path, L"\\Npcap\\wpcap.dll");
    // This finds a module only if it is already loaded and never loads it, so asking can't change
    // the result. The full path keeps a wpcap.dll from another folder from matching.
    const HMODULE module = GetModuleHandleW(path);
    if (module == nullptr) {
        return counts;
    }
    using counts_call = void (*)(unsigned long*, unsigned long*);
    const auto report = reinterpret_cast<counts_call>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "standin_event_counts")));
    counts.loaded = report != nullptr;
    if (report != nullptr) {
        report(&counts.event_calls, &counts.frames_read);
    }
    return counts;
}

void WireTest::SetUp() {
    ASSERT_FALSE(linux_interface().empty()) << "run through tools/windows_wire.sh";
    adapter_ = master_end();
    ASSERT_FALSE(adapter_.name.empty()) << "no adapter described as " << linux_interface();
}

mxk7_device* WireTest::open() {
    char error[MXK7_ERROR_SIZE] = {};
    // The caller must close the device, and must check for null, since the EXPECT below doesn't
    // end the test.
    mxk7_device* device = mxk7_open(0, 0, adapter_.name.c_str(), 0, error);
    EXPECT_NE(device, nullptr) << error;
    return device;
}

}  // namespace wiretest
