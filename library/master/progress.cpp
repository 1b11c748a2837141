// The one place that decides where the master's progress lines go: to the application's
// callback when it set one, else to standard output unless the environment silences them.
#include "progress.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "mxk7.h"

namespace {

constexpr int setting_unread = -1;

std::atomic<int> setting{setting_unread};

// Held while a line is handed over, so that once mxk7_set_progress_callback has returned
// the callback it replaced is never called again. Recursive: a callback may set another.
std::recursive_mutex callback_mutex;
mxk7_progress_callback current_callback = nullptr;
void* current_user = nullptr;

bool wanted_by_environment() {
    const char* value = std::getenv("MXK7_PROGRESS");
    return value == nullptr || std::strcmp(value, "0") != 0;
}

// Hands each line of text to the callback without its newline; a last line without one
// is handed over too. The master never throws, so neither does a callback through it.
void hand_over(mxk7_progress_callback to, void* user, char* text) {
    char* line = text;
    while (*line != '\0') {
        char* end = std::strchr(line, '\n');
        if (end != nullptr) {
            *end = '\0';
        }
        try {
            to(line, user);
        } catch (...) {
        }
        if (end == nullptr) {
            return;
        }
        line = end + 1;
    }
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
    std::va_list arguments;
    va_start(arguments, format);
    std::unique_lock<std::recursive_mutex> lock(callback_mutex);
    if (current_callback != nullptr) {
        // The lines are short fixed formats; a longer one is cut, never overrun.
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        va_end(arguments);
        hand_over(current_callback, current_user, text);
        return;
    }
    lock.unlock();
    if (progress_enabled()) {
        std::vprintf(format, arguments);
        std::fflush(stdout);
    }
    va_end(arguments);
}

void progress_set_callback(mxk7_progress_callback to, void* user) {
    std::lock_guard<std::recursive_mutex> lock(callback_mutex);
    current_callback = to;
    current_user = user;
}

void progress_reset_for_testing() {
    setting.store(setting_unread, std::memory_order_relaxed);
}

extern "C" MXK7_API int MXK7_CALL mxk7_set_progress_callback(mxk7_progress_callback callback,
                                                             void* user, char* /*error*/) {
    progress_set_callback(callback, user);
    return 0;
}
