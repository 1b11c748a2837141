// A stand-in winmm.dll for the cycle-clock tests: it exports the two timer-period calls
// and records each in the process environment (MXK7_STANDIN_WINMM_LOG), which outlives
// the DLL when the library frees it again. Nothing of the system's timer is changed.
// Lean: the full header declares the two calls as imports from the real winmm.dll.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr char log_variable[] = "MXK7_STANDIN_WINMM_LOG";

unsigned record(const char* call, unsigned period) {
    char log[1024] = {};
    const DWORD length = GetEnvironmentVariableA(log_variable, log, sizeof log);
    std::string text = length < sizeof log ? std::string(log, length) : std::string();
    char entry[64];
    std::snprintf(entry, sizeof entry, "%s(%u);", call, period);
    text += entry;
    SetEnvironmentVariableA(log_variable, text.c_str());
    return 0;  // TIMERR_NOERROR
}

}  // namespace

extern "C" __declspec(dllexport) unsigned __stdcall timeBeginPeriod(unsigned period) {
    return record("timeBeginPeriod", period);
}

extern "C" __declspec(dllexport) unsigned __stdcall timeEndPeriod(unsigned period) {
    return record("timeEndPeriod", period);
}
