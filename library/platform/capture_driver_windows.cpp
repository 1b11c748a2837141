#include <windows.h>

#include "capture_driver.h"

bool minimum_copy_call_unsafe() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
