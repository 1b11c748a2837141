#include <windows.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <iostream>
#include <mutex>

#include "console.h"
#include "console_windows.h"

namespace demo {
namespace {

constexpr DWORD close_hold_ms = 20000;
constexpr DWORD nudge_ms = 50;

std::atomic<void (*)(int)> interrupt_handler{nullptr};
std::atomic<bool> closing{false};
std::once_flag registered;
HANDLE released = nullptr;  // manual reset, set by console_released

// The thread blocked reading standard input, if any; the handler may cancel its read
// only while it is registered here, never a write or the library's own traffic.
std::mutex reader_mutex;
HANDLE reader = nullptr;

void interrupt_now() {
    if (void (*handler)(int) = interrupt_handler.load()) {
        handler(SIGINT);
    }
}

void end_input_read() {
    std::lock_guard<std::mutex> lock(reader_mutex);
    if (reader != nullptr) {
        CancelSynchronousIo(reader);
    }
}

}  // namespace

void prepare_console() {
    SetConsoleOutputCP(65001);
    SetConsoleCP(65001);
}

// The C runtime's signal() resets SIGINT to its default before it calls the handler, so
// a second Ctrl+C would end the program without closing the gripper. A console control
// handler stays registered.
void install_interrupt_handler(void (*handler)(int)) {
    interrupt_handler.store(handler);
    std::call_once(registered, [] {
        released = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        SetConsoleCtrlHandler(console_control, TRUE);
    });
}

BOOL WINAPI console_control(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
            interrupt_now();
            return TRUE;  // handled: the program goes on
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // Windows ends the process as soon as this returns. Until the program has
            // closed the gripper, keep it going there: the flag is set again for a command
            // that starts meanwhile, and a read of standard input (which would not end by
            // itself) is cancelled, also one that began just after the last nudge.
            closing.store(true);
            for (DWORD held = 0; released != nullptr && held < close_hold_ms; held += nudge_ms) {
                interrupt_now();
                end_input_read();
                if (WaitForSingleObject(released, nudge_ms) == WAIT_OBJECT_0) {
                    break;
                }
            }
            return TRUE;
        default:
            return FALSE;  // Ctrl+Break: the default action
    }
}

bool read_line(std::string& text) {
    {
        std::lock_guard<std::mutex> lock(reader_mutex);
        if (closing.load()) {
            return false;
        }
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &reader,
                        THREAD_TERMINATE, FALSE, 0);
    }
    const bool got = static_cast<bool>(std::getline(std::cin, text));
    {
        std::lock_guard<std::mutex> lock(reader_mutex);
        if (reader != nullptr) {
            CloseHandle(reader);
            reader = nullptr;
        }
    }
    return got && !closing.load();
}

void console_released() {
    if (released != nullptr) {
        SetEvent(released);
    }
}

void console_reset_for_testing() {
    closing.store(false);
    if (released != nullptr) {
        ResetEvent(released);
    }
}

// ANSI code page to UTF-16 to UTF-8; any step that yields nothing leaves the bytes as
// the driver delivered them.
std::string display_text(const std::string& description) {
    if (description.empty() || description.size() > INT_MAX) {
        return description;
    }
    const int bytes = static_cast<int>(description.size());
    const int wide_length = MultiByteToWideChar(CP_ACP, 0, description.data(), bytes, nullptr, 0);
    if (wide_length == 0) {
        return description;
    }
    std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
    const int wide_written =
        MultiByteToWideChar(CP_ACP, 0, description.data(), bytes, wide.data(), wide_length);
    if (wide_written == 0) {
        return description;
    }
    const int utf8_length =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_written, nullptr, 0, nullptr, nullptr);
    if (utf8_length == 0) {
        return description;
    }
    std::string utf8(static_cast<std::size_t>(utf8_length), '\0');
    const int utf8_written = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_written, utf8.data(),
                                                 utf8_length, nullptr, nullptr);
    if (utf8_written == 0) {
        return description;
    }
    utf8.resize(static_cast<std::size_t>(utf8_written));
    return utf8;
}

}  // namespace demo
