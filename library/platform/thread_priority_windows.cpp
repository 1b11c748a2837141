// Windows: any process may raise its own threads to THREAD_PRIORITY_TIME_CRITICAL (the top
// of its priority class), which the scheduler serves before normal threads.
#include <windows.h>

#include "thread_priority.h"

namespace k7 {

bool raise_cycle_thread_priority() {
    if (realtime_refused_by_environment()) {
        return false;
    }
    return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) != 0;
}

void name_cycle_thread() {
    // SetThreadDescription exists from Windows 10 1607 on; looked up so older ones load.
    using describe_call = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) {
        return;
    }
    const auto describe = reinterpret_cast<describe_call>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel, "SetThreadDescription")));
    if (describe != nullptr) {
        describe(GetCurrentThread(), L"mxk7-cycle");
    }
}

}  // namespace k7
