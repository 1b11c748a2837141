// Loading wpcap.dll at run time: the Npcap folder of the system directory first, then the
// system directory itself, with the DLL's own dependencies looked up only beside it and
// in the system directory.
//
// The driver keeps what arrives on the adapter in a kernel buffer until it is read, and
// other traffic fills that between two cycles; so, as on Linux, the open installs a filter
// that the driver runs on every frame, keeping all but EtherCAT out, and reads out what
// arrived before it. The port classifies what passes exactly as before.
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "capture_driver.h"
#include "failure_texts.h"
#include "master/pcap_api.h"
#include "master/pcap_runtime.h"
#include "master/pcap_runtime_testing.h"
#include "master/pcap_unavailable.h"

namespace {

constexpr const char* unavailable = k7::failure::loader_failed_windows;

constexpr DWORD search_system32_and_dll_dir = 0x900;  // SEARCH_SYSTEM32 | SEARCH_DLL_LOAD_DIR
constexpr UINT longest_system_directory = 227;
constexpr DWORD module_not_found = 126;
constexpr DWORD procedure_not_found = 127;
constexpr DWORD path_not_found = 3;

INIT_ONCE lock_once = INIT_ONCE_STATIC_INIT;
CRITICAL_SECTION load_lock;

wchar_t directory_override[MAX_PATH] = {};

// The calls behind the filtered open; stored before the table is published.
struct filtered_open_calls {
    pcap_t* (*open_live)(const char* device, int snaplen, int promisc, int to_ms, char* errbuf);
    filter_calls filter;
};
filtered_open_calls opener{};

pcap_t* open_filtered(const char* device, int snaplen, int promisc, int to_ms, char* errbuf) {
    pcap_t* p = opener.open_live(device, snaplen, promisc, to_ms, errbuf);
    if (p != nullptr) {
        keep_only_ethercat(p, opener.filter);
    }
    return p;
}

BOOL CALLBACK initialize_lock(PINIT_ONCE /*once*/, PVOID /*parameter*/, PVOID* /*context*/) {
    InitializeCriticalSection(&load_lock);
    return TRUE;
}

template <typename Function>
bool resolve(HMODULE module, const char* name, Function& entry) {
    FARPROC procedure = GetProcAddress(module, name);
    if (procedure == nullptr) {
        return false;
    }
    entry = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(procedure));
    return true;
}

bool try_load(const wchar_t* path, DWORD* error_code) {
    HMODULE module = LoadLibraryExW(path, nullptr, search_system32_and_dll_dir);
    if (module == nullptr) {
        *error_code = GetLastError();
        return false;
    }
    pcap_api_table table{};
    const bool complete = resolve(module, "pcap_findalldevs", table.findalldevs) &&
                          resolve(module, "pcap_freealldevs", table.freealldevs) &&
                          resolve(module, "pcap_open_live", table.open_live) &&
                          resolve(module, "pcap_close", table.close) &&
                          resolve(module, "pcap_sendpacket", table.sendpacket) &&
                          resolve(module, "pcap_next_ex", table.next_ex) &&
                          resolve(module, "pcap_geterr", table.geterr) &&
                          resolve(module, "pcap_setnonblock", table.setnonblock) &&
                          resolve(module, "pcap_setmintocopy", table.setmintocopy);
    if (!complete) {
        *error_code = procedure_not_found;
        FreeLibrary(module);
        return false;
    }
    filtered_open_calls calls{};
    calls.open_live = table.open_live;
    calls.filter.setnonblock = table.setnonblock;
    calls.filter.next_ex = table.next_ex;
    if (!resolve(module, "pcap_setfilter", calls.filter.setfilter)) {
        calls.filter.setfilter = nullptr;
    }
    // The driver's read event: signalled while its kernel buffer holds at least the
    // minimum copy size (0 after the open, so any frame), cleared by the reads that take
    // what it holds. A read copies every frame queued there into the library's own buffer,
    // so the event can be clear while frames still wait there: the port reads until the
    // capture has nothing before it sleeps. An event that never clears costs a spin, never
    // a frame (the port spins out a wait once a wake-up found nothing).
    if (capture_event_call_unsafe(module) || !resolve(module, "pcap_getevent", table.getevent)) {
        table.getevent = nullptr;
    }
    table.open_live = open_filtered;
    opener = calls;
    pcap_api_publish(table, module);
    return true;
}

UINT system_directory(wchar_t* buffer) {
    if (directory_override[0] != L'\0') {
        std::wcsncpy(buffer, directory_override, MAX_PATH - 1);
        buffer[MAX_PATH - 1] = L'\0';
        return static_cast<UINT>(std::wcslen(buffer));
    }
    return GetSystemDirectoryW(buffer, MAX_PATH);
}

}  // namespace

char* pcap_unavailable_text() {
    // pcap_geterr's type; nothing writes through it.
    return const_cast<char*>(unavailable);
}

void pcap_runtime_set_system_directory_for_testing(const wchar_t* directory) {
    InitOnceExecuteOnce(&lock_once, initialize_lock, nullptr, nullptr);
    EnterCriticalSection(&load_lock);
    directory_override[0] = L'\0';
    if (directory != nullptr) {
        std::wcsncpy(directory_override, directory, MAX_PATH - 1);
        directory_override[MAX_PATH - 1] = L'\0';
    }
    LeaveCriticalSection(&load_lock);
}

int pcap_runtime_load(char* errbuf) {
    if (errbuf != nullptr) {
        errbuf[0] = '\0';
    }
    DWORD error_code = module_not_found;
    if (pcap_api_ready()) {
        return 1;
    }
    InitOnceExecuteOnce(&lock_once, initialize_lock, nullptr, nullptr);
    EnterCriticalSection(&load_lock);
    if (pcap_api_module() != nullptr) {
        LeaveCriticalSection(&load_lock);
        return 1;
    }
    wchar_t directory[MAX_PATH] = {};
    const UINT length = system_directory(directory);
    if (length >= 1 && length <= longest_system_directory) {
        wchar_t path[MAX_PATH] = {};
        std::swprintf(path, MAX_PATH, L"%ls\\Npcap\\wpcap.dll", directory);
        if (try_load(path, &error_code)) {
            LeaveCriticalSection(&load_lock);
            return 1;
        }
        DWORD second_code = module_not_found;
        std::swprintf(path, MAX_PATH, L"%ls\\wpcap.dll", directory);
        const bool loaded = try_load(path, &second_code);
        // Npcap's folder simply being absent says nothing; then the second try tells.
        if (error_code == module_not_found || error_code == path_not_found) {
            error_code = second_code;
        }
        if (loaded) {
            LeaveCriticalSection(&load_lock);
            return 1;
        }
    }
    if (errbuf != nullptr) {
        std::snprintf(errbuf, PCAP_ERRBUF_SIZE, "%s Windows error: %lu.", unavailable,
                      static_cast<unsigned long>(error_code));
    }
    LeaveCriticalSection(&load_lock);
    return 0;
}
