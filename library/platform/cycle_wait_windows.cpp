// The wait on Windows: a waitable timer and the stop event, waited on together. Any other
// wait of the C++ runtime (MinGW's winpthreads) ends on the system timer tick, 15.625 ms
// by default, which made a 10 ms cycle run at 64 Hz and every 2 ms sleep last 15.6 ms.
//
// A high-resolution timer (Windows 10 1803 and later) fires on time whatever the tick.
// Where the flag is refused, a plain timer is used and the tick is shortened to 1 ms with
// timeBeginPeriod while any such timer exists in the process; the last one to go undoes
// it with timeEndPeriod, so the system's timer rate is raised only while a gripper is
// open. winmm.dll is loaded only then, by its full path in the system directory.
#include <windows.h>

#include <atomic>
#include <cwchar>
#include <mutex>
#include <stdexcept>

#include "cycle_wait.h"
#include "cycle_wait_testing.h"
#include "failure_texts.h"

// Missing from older Windows headers, MinGW's among them.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace k7 {
namespace {

constexpr UINT timer_period_ms = 1;
constexpr UINT timer_no_error = 0;  // TIMERR_NOERROR
constexpr DWORD bound_beyond_deadline_ms = 1000;

std::atomic<bool> refuse_high_resolution{false};

// The 1 ms system timer period, held for the plain timers that exist.
class TimerPeriod {
  public:
    void hold() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (holders_++ > 0) {
            return;
        }
        library_ = load();
        if (library_ == nullptr) {
            return;  // the waits still work, at the system tick
        }
        using period_call = UINT(WINAPI*)(UINT);
        const auto begin = reinterpret_cast<period_call>(
            reinterpret_cast<void (*)()>(GetProcAddress(library_, "timeBeginPeriod")));
        end_ = reinterpret_cast<period_call>(
            reinterpret_cast<void (*)()>(GetProcAddress(library_, "timeEndPeriod")));
        if (begin == nullptr || end_ == nullptr || begin(timer_period_ms) != timer_no_error) {
            unload();
        }
    }

    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (--holders_ > 0) {
            return;
        }
        if (library_ != nullptr) {
            end_(timer_period_ms);
            unload();
        }
    }

    void set_directory(const wchar_t* directory) {
        std::lock_guard<std::mutex> lock(mutex_);
        directory_[0] = L'\0';
        if (directory != nullptr) {
            std::wcsncpy(directory_, directory, MAX_PATH - 1);
            directory_[MAX_PATH - 1] = L'\0';
        }
    }

  private:
    HMODULE load() const {
        wchar_t path[MAX_PATH + 16] = {};
        UINT length = 0;
        if (directory_[0] != L'\0') {
            std::wcscpy(path, directory_);
            length = static_cast<UINT>(std::wcslen(path));
        } else {
            length = GetSystemDirectoryW(path, MAX_PATH);
            if (length == 0 || length >= MAX_PATH) {
                return nullptr;
            }
        }
        std::wcscpy(path + length, L"\\winmm.dll");
        return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }

    void unload() {
        FreeLibrary(library_);
        library_ = nullptr;
        end_ = nullptr;
    }

    std::mutex mutex_;
    int holders_ = 0;
    HMODULE library_ = nullptr;
    UINT(WINAPI* end_)(UINT) = nullptr;
    wchar_t directory_[MAX_PATH] = {};
};

TimerPeriod& timer_period() {
    static TimerPeriod period;
    return period;
}

// The remaining time as a relative due time, in 100 ns units rounded up.
LARGE_INTEGER relative_due(monotonic::duration left) {
    const auto ticks =
        std::chrono::ceil<std::chrono::duration<long long, std::ratio<1, 10000000>>>(left);
    LARGE_INTEGER due{};
    due.QuadPart = -ticks.count();
    return due;
}

}  // namespace

struct CycleWait::platform {
    HANDLE stop = nullptr;
    HANDLE timer = nullptr;
    bool high_resolution = false;
    bool holds_period = false;

    platform() = default;
    platform(const platform&) = delete;
    platform& operator=(const platform&) = delete;
    ~platform() {
        if (timer != nullptr) {
            CloseHandle(timer);
        }
        if (holds_period) {
            timer_period().release();
        }
        if (stop != nullptr) {
            CloseHandle(stop);
        }
    }
};

CycleWait::CycleWait() : platform_(std::make_unique<platform>()) {
    platform& p = *platform_;
    p.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // manual reset: a stop stays
    if (!refuse_high_resolution.load()) {
        p.timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                         TIMER_ALL_ACCESS);
    }
    p.high_resolution = p.timer != nullptr;
    if (p.timer == nullptr) {
        p.timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
        if (p.timer != nullptr) {
            timer_period().hold();
            p.holds_period = true;
        }
    }
    if (p.stop == nullptr || p.timer == nullptr) {
        throw std::runtime_error(failure::cycle_timer_failed);
    }
}

CycleWait::~CycleWait() = default;

namespace {

// Arms the timer for the rest of the time to the deadline and waits for the first of
// `first` and the timer. A plain timer's relative due time counts from the last system
// tick, so it can fire up to a tick early (15.6 ms where the 1 ms period could not be
// had); a wake before the deadline waits again for the rest. Returns WAIT_OBJECT_0 when
// `first` ended the wait, WAIT_TIMEOUT at the deadline.
DWORD wait_first_or_deadline(HANDLE first, HANDLE timer, monotonic::time_point deadline) {
    for (;;) {
        const monotonic::duration left = deadline - monotonic::now();
        if (left <= monotonic::duration::zero()) {
            return WAIT_TIMEOUT;
        }
        const LARGE_INTEGER due = relative_due(left);
        const auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        if (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) == 0) {
            // Not expected; `first` alone still bounds the wait, at the system tick.
            if (WaitForSingleObject(first, static_cast<DWORD>(left_ms)) == WAIT_OBJECT_0) {
                return WAIT_OBJECT_0;
            }
            continue;
        }
        const DWORD bound = static_cast<DWORD>(left_ms) + bound_beyond_deadline_ms;
        const HANDLE both[2] = {first, timer};
        // With both signalled `first` (the lower index) is reported.
        if (WaitForMultipleObjects(2, both, FALSE, bound) == WAIT_OBJECT_0) {
            return WAIT_OBJECT_0;
        }
    }
}

}  // namespace

// The timer needs no spin to be precise enough for a 10 ms cycle, so both kinds wait the
// same way here.
bool CycleWait::until(monotonic::time_point deadline, wake_kind /*kind*/) {
    platform& p = *platform_;
    if (WaitForSingleObject(p.stop, 0) == WAIT_OBJECT_0) {
        return false;
    }
    return wait_first_or_deadline(p.stop, p.timer, deadline) != WAIT_OBJECT_0;
}

bool CycleWait::until_readable(monotonic::time_point deadline, const wait_source& source) {
    if (source.event == nullptr) {
        return false;
    }
    return wait_first_or_deadline(static_cast<HANDLE>(source.event), platform_->timer, deadline) ==
           WAIT_OBJECT_0;
}

void CycleWait::request_stop() {
    SetEvent(platform_->stop);
}

void cycle_wait_refuse_high_resolution_for_testing(bool refuse) {
    refuse_high_resolution.store(refuse);
}

void cycle_wait_set_period_directory_for_testing(const wchar_t* directory) {
    timer_period().set_directory(directory);
}

bool cycle_wait_high_resolution_for_testing(const CycleWait& wait) {
    return wait.platform_->high_resolution;
}

}  // namespace k7
