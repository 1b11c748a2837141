#include <windows.h>

#include <climits>
#include <csignal>

#include "console.h"

namespace demo {

void prepare_console() {
    SetConsoleOutputCP(65001);
    SetConsoleCP(65001);
}

void install_interrupt_handler(void (*handler)(int)) {
    std::signal(SIGINT, handler);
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
