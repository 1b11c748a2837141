#include <windows.h>

#include "capture_driver.h"

namespace {

// Wine's wpcap.dll exports a few Windows-only calls as unimplemented stubs that abort the
// process when called.
bool under_wine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

bool minimum_copy_call_unsafe() {
    return under_wine();
}

bool capture_event_call_unsafe() {
    return under_wine();
}
