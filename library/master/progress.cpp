// The one place that decides whether the master prints its progress lines.
#include "progress.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int setting_unread = -1;

std::atomic<int> setting{setting_unread};

bool wanted_by_environment() {
    const char* value = std::getenv("MXK7_PROGRESS");
    return value == nullptr || std::strcmp(value, "0") != 0;
}

}  // namespace

bool progress_enabled() {
    int value = setting.load(std::memory_order_relaxed);
    if (value == setting_unread) {
        value = wanted_by_environment() ? 1 : 0;
        setting.store(value, std::memory_order_relaxed);
    }
    return value == 1;
}

void progress_print(const char* format, ...) {
    if (!progress_enabled()) {
        return;
    }
    std::va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::fflush(stdout);
}

void progress_reset_for_testing() {
    setting.store(setting_unread, std::memory_order_relaxed);
}
