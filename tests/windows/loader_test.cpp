// The capture loader of mxk7.dll as a Windows user meets it, one process per situation
// (a library, once loaded, stays loaded). CTest runs each test in its own process with
// the Wine DLL override that makes the situation (tests/windows/CMakeLists.txt):
//   WithoutCaptureLibrary  wpcap=    Wine's own wpcap.dll disabled: nothing to load
//   StandInOnly            wpcap=n   only native files load: the Npcap folder's stand-in
//   StandInFirst           wpcap=n,b the Npcap folder's stand-in, else Wine's library
//   DemoAdapterChoice      wpcap=n,b and LC_ALL=zh_CN.UTF-8 (ANSI code page 936)
// The stand-ins (tests/windows/standin_wpcap.cpp) are copied into %SystemDirectory%\Npcap
// for the test and removed after it.
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "mxk7.h"

namespace {

const std::string unavailable_126 =
    "Npcap/WinPcap is unavailable. Install or repair Npcap, then retry EtherCAT. "
    "Windows error: 126.";
const std::string unavailable_127 =
    "Npcap/WinPcap is unavailable. Install or repair Npcap, then retry EtherCAT. "
    "Windows error: 127.";

const char standin_first_name[] = "\\Device\\NPF_{5354414E-4449-4E00-0000-000000000001}";
const char standin_second_name[] = "\\Device\\NPF_{5354414E-4449-4E00-0000-000000000002}";

using adapter_list = std::vector<std::pair<std::string, std::string>>;

void MXK7_CALL collect(const char* name, const char* description, void* user) {
    static_cast<adapter_list*>(user)->emplace_back(name, description);
}

struct listing {
    int result;
    std::string error;
    adapter_list adapters;
};

listing list_adapters() {
    listing out{};
    char error[MXK7_ERROR_SIZE] = "untouched";
    out.result = mxk7_list_adapters(collect, &out.adapters, error);
    out.error = error;
    return out;
}

std::wstring environment(const wchar_t* name) {
    wchar_t value[512] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, 512);
    return length > 0 && length < 512 ? std::wstring(value) : std::wstring();
}

// The situation is set up from outside; a test run without it would prove nothing.
void expect_override(const std::wstring& wanted) {
    const std::wstring overrides = environment(L"WINEDLLOVERRIDES");
    ASSERT_NE(overrides.find(wanted), std::wstring::npos)
        << "run this test with WINEDLLOVERRIDES containing the override for its situation";
}

std::wstring npcap_folder() {
    wchar_t system[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    return std::wstring(system, length) + L"\\Npcap";
}

// Puts one stand-in wpcap.dll into the Npcap folder for the life of the object.
class installed_standin {
  public:
    explicit installed_standin(const wchar_t* variant) {
        const std::wstring source =
            testsupport::program_folder() + L"\\standin\\" + variant + L"\\wpcap.dll";
        CreateDirectoryW(npcap_folder().c_str(), nullptr);
        installed_ = CopyFileW(source.c_str(), target().c_str(), FALSE) != 0;
    }
    ~installed_standin() {
        DeleteFileW(target().c_str());
        RemoveDirectoryW(npcap_folder().c_str());
    }
    installed_standin(const installed_standin&) = delete;
    installed_standin& operator=(const installed_standin&) = delete;
    bool installed() const { return installed_; }

  private:
    static std::wstring target() { return npcap_folder() + L"\\wpcap.dll"; }
    bool installed_ = false;
};

bool lists_standin(const adapter_list& adapters) {
    for (const auto& adapter : adapters) {
        if (adapter.first == standin_first_name || adapter.first == standin_second_name) {
            return true;
        }
    }
    return false;
}

TEST(WithoutCaptureLibrary, ListingFailsWithCode126EveryTime) {
    expect_override(L"wpcap=");
    // Nothing of a failed attempt is remembered: the second search fails the same way.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const listing got = list_adapters();
        EXPECT_EQ(got.result, -1);
        EXPECT_EQ(got.error, unavailable_126);
        EXPECT_TRUE(got.adapters.empty());
    }
}

TEST(WithoutCaptureLibrary, PhysicalOpenFailsWithTheLoaderMessage) {
    expect_override(L"wpcap=");
    char error[MXK7_ERROR_SIZE] = {};
    mxk7_device* device = mxk7_open(0, 0, standin_first_name, 0, error);
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(std::string(error), "Npcap unavailable: " + unavailable_126);
    mxk7_close(device);
}

TEST(WithoutCaptureLibrary, SimulatedGripperNeedsNoDriver) {
    expect_override(L"wpcap=");
    char error[MXK7_ERROR_SIZE] = {};
    mxk7_device* device = mxk7_open(0, 0, nullptr, 1, error);
    ASSERT_NE(device, nullptr) << error;
    mxk7_status status{};
    EXPECT_EQ(mxk7_read(device, &status, error), 0) << error;
    EXPECT_EQ(mxk7_move(device, 1000, 5000, -1, error), 0) << error;
    mxk7_close(device);
    EXPECT_EQ(mxk7_position(mxk7_angle(2048)), 2048);
    EXPECT_TRUE(std::isnan(mxk7_angle(4096)));
}

TEST(StandInOnly, MissingEntryPointIsReportedAs127AndTheFileReleased) {
    expect_override(L"wpcap=n");
    installed_standin standin(L"incomplete");
    ASSERT_TRUE(standin.installed());
    // The system directory's library is Wine's own, which native-only refuses: the
    // stand-in's code is the one reported.
    const listing got = list_adapters();
    EXPECT_EQ(got.result, -1);
    EXPECT_EQ(got.error, unavailable_127);
    EXPECT_EQ(GetModuleHandleW(L"wpcap.dll"), nullptr);

    char error[MXK7_ERROR_SIZE] = {};
    EXPECT_EQ(mxk7_open(0, 0, standin_first_name, 0, error), nullptr);
    EXPECT_EQ(std::string(error), "Npcap unavailable: " + unavailable_127);
}

TEST(StandInFirst, IncompleteStandInGivesWayToTheSystemLibrary) {
    expect_override(L"wpcap=n,b");
    installed_standin standin(L"incomplete");
    ASSERT_TRUE(standin.installed());
    const listing got = list_adapters();
    ASSERT_EQ(got.result, 0) << got.error;
    EXPECT_EQ(got.error, "untouched");
    EXPECT_FALSE(lists_standin(got.adapters));
    EXPECT_FALSE(got.adapters.empty()) << "Wine's capture library lists at least lo";
}

TEST(StandInFirst, CompleteStandInIsLoadedBeforeTheSystemLibrary) {
    expect_override(L"wpcap=n,b");
    installed_standin standin(L"complete");
    ASSERT_TRUE(standin.installed());
    const listing got = list_adapters();
    ASSERT_EQ(got.result, 0) << got.error;
    // Names and descriptions pass through as the capture library delivers them; a missing
    // description becomes "".
    const adapter_list expected = {{standin_first_name, "\xCD\xF8\xBF\xA8 stand-in"},
                                   {standin_second_name, ""}};
    EXPECT_EQ(got.adapters, expected);
    // A second listing uses the library already loaded.
    const listing again = list_adapters();
    EXPECT_EQ(again.adapters, expected);

    char error[MXK7_ERROR_SIZE] = {};
    EXPECT_EQ(mxk7_open(0, 0, standin_first_name, 0, error), nullptr);
    EXPECT_EQ(std::string(error), "Unable to open Npcap interface");
}

TEST(DemoAdapterChoice, ListsDescriptionsConvertedFromTheAnsiCodePage) {
    expect_override(L"wpcap=n,b");
    ASSERT_EQ(GetACP(), 936u) << "run this test with LC_ALL=zh_CN.UTF-8";
    installed_standin standin(L"complete");
    ASSERT_TRUE(standin.installed());
    // "shell" alone: menu mode on a physical gripper, so the adapter list and its question.
    // The stand-in's description is code page 936; the console gets UTF-8. An adapter
    // without description shows an empty one.
    const testsupport::ChildOutcome got = testsupport::run_child(
        {testsupport::narrow(testsupport::program_folder() + L"\\mxk7_demo.exe"), "shell"},
        "3\n1\n", std::chrono::seconds(60));
    ASSERT_FALSE(got.timed_out);
    EXPECT_EQ(got.out, std::string("1  网卡 stand-in  ") + standin_first_name + "\n" + "2    " +
                           standin_second_name + "\n" + "夹爪网卡编号 > " +
                           "输入超出范围或格式有误。重新输入，或按 q 取消。\n" + "夹爪网卡编号 > ");
    EXPECT_EQ(got.err, "Unable to open Npcap interface\n");
    EXPECT_EQ(got.status, 1);
}

}  // namespace
