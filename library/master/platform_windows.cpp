/*
 * Detects Wine through ntdll's wine_get_version export, so open_capture skips pcap_setmintocopy
 * there.
 */
#include <windows.h>

#include "platform.h"

bool minimum_copy_call_unsafe() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
