// The cycle's wait on Windows: which timer it makes, and on a Windows that refuses a
// high-resolution timer, the 1 ms system timer period held from the first handle's open
// to the last one's close. A stand-in winmm.dll (tests/windows/standin_winmm.cpp) records
// the timeBeginPeriod and timeEndPeriod calls; CTest runs this program with the DLL
// override winmm=n,b, so Wine loads the stand-in from its folder instead of its own.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "mxk7.h"
#include "platform/cycle_wait.h"
#include "platform/cycle_wait_testing.h"

namespace {

using namespace std::chrono_literals;
using k7::monotonic;

std::wstring program_folder() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::wstring text(path, length);
    return text.substr(0, text.find_last_of(L"\\/"));
}

constexpr char log_variable[] = "MXK7_STANDIN_WINMM_LOG";

std::string period_log() {
    char log[1024] = {};
    const DWORD length = GetEnvironmentVariableA(log_variable, log, sizeof log);
    return length < sizeof log ? std::string(log, length) : std::string("(too long)");
}

// A Windows without high-resolution timers, whose winmm.dll is the stand-in, for the life
// of the object.
class OlderWindows {
  public:
    explicit OlderWindows(const std::wstring& winmm_folder) {
        SetEnvironmentVariableA(log_variable, nullptr);
        k7::cycle_wait_set_period_directory_for_testing(winmm_folder.c_str());
        k7::cycle_wait_refuse_high_resolution_for_testing(true);
    }
    ~OlderWindows() {
        k7::cycle_wait_refuse_high_resolution_for_testing(false);
        k7::cycle_wait_set_period_directory_for_testing(nullptr);
    }
    OlderWindows(const OlderWindows&) = delete;
    OlderWindows& operator=(const OlderWindows&) = delete;
};

std::wstring standin_folder() {
    return program_folder() + L"\\standin\\winmm";
}

mxk7_device* open_simulated() {
    char error[MXK7_ERROR_SIZE] = {};
    mxk7_device* handle = mxk7_open(0, 0, nullptr, 1, error);
    EXPECT_NE(handle, nullptr) << error;
    return handle;
}

// A handle whose cycle runs: a move is echoed.
void expect_cycling(mxk7_device* handle) {
    char error[MXK7_ERROR_SIZE] = {};
    EXPECT_EQ(mxk7_move(handle, 1234, 1000, -1, error), 0) << error;
}

TEST(CycleClock, HighResolutionTimerNeedsNoSystemTimerPeriod) {
    SetEnvironmentVariableA(log_variable, nullptr);
    k7::cycle_wait_set_period_directory_for_testing(standin_folder().c_str());
    {
        k7::CycleWait wait;
        // Wine, like Windows 10 1803 and later, accepts the flag.
        EXPECT_TRUE(k7::cycle_wait_high_resolution_for_testing(wait));
        mxk7_device* handle = open_simulated();
        ASSERT_NE(handle, nullptr);
        expect_cycling(handle);
        mxk7_close(handle);
    }
    k7::cycle_wait_set_period_directory_for_testing(nullptr);
    EXPECT_EQ(period_log(), "");
}

TEST(CycleClock, FallbackHoldsOnePeriodFromTheFirstOpenToTheLastClose) {
    OlderWindows older(standin_folder());
    mxk7_device* first = open_simulated();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(period_log(), "timeBeginPeriod(1);");
    mxk7_device* second = open_simulated();
    ASSERT_NE(second, nullptr);
    {
        k7::CycleWait wait;
        EXPECT_FALSE(k7::cycle_wait_high_resolution_for_testing(wait));
    }
    expect_cycling(first);
    expect_cycling(second);
    mxk7_close(first);
    EXPECT_EQ(period_log(), "timeBeginPeriod(1);");
    mxk7_close(second);
    EXPECT_EQ(period_log(), "timeBeginPeriod(1);timeEndPeriod(1);");
    // Released with the period: the stand-in is not loaded any more.
    EXPECT_EQ(GetModuleHandleW(L"winmm.dll"), nullptr);

    // The next handle asks again.
    mxk7_device* third = open_simulated();
    ASSERT_NE(third, nullptr);
    mxk7_close(third);
    EXPECT_EQ(period_log(),
              "timeBeginPeriod(1);timeEndPeriod(1);timeBeginPeriod(1);timeEndPeriod(1);");
}

// Also without any winmm.dll the fallback's waits end at their deadline, and at once on
// a stop.
TEST(CycleClock, FallbackWaitsEndAtTheDeadlineAndOnStop) {
    OlderWindows older(program_folder() + L"\\no-such-folder");
    k7::CycleWait wait;
    EXPECT_FALSE(k7::cycle_wait_high_resolution_for_testing(wait));
    for (const auto length : {0ms, 2ms, 15ms}) {
        const auto deadline = monotonic::now() + length;
        EXPECT_TRUE(wait.until(deadline));
        EXPECT_GE(monotonic::now(), deadline);
    }
    const auto start = monotonic::now();
    auto waiting =
        std::async(std::launch::async, [&] { return wait.until(monotonic::now() + 60s); });
    std::this_thread::sleep_for(20ms);
    wait.request_stop();
    EXPECT_FALSE(waiting.get());
    EXPECT_LT(monotonic::now() - start, 30s);
    EXPECT_EQ(period_log(), "");
}

}  // namespace
