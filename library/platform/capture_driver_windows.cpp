#include <windows.h>

#include <cstring>

#include "capture_driver.h"

namespace {

// Wine's wpcap.dll exports a few Windows-only calls as unimplemented stubs that abort the
// process when called.
bool under_wine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Wine marks the modules it builds itself with this text in the DOS stub, right after
// the DOS header; a library built for Windows has its own stub there.
bool wine_builtin(void* module) {
    constexpr char mark[] = "Wine builtin DLL";
    constexpr std::size_t stub_offset = 0x40;
    return module != nullptr &&
           std::memcmp(static_cast<const char*>(module) + stub_offset, mark, sizeof mark - 1) == 0;
}

}  // namespace

bool minimum_copy_call_unsafe() {
    return under_wine();
}

bool capture_event_call_unsafe(void* module) {
    return under_wine() && wine_builtin(module);
}
