#include <signal.h>

#include <iostream>

#include "console.h"

namespace demo {

// The terminal speaks UTF-8 and the capture library's descriptions are UTF-8. A closed
// pipe (mxk7_demo watch | head -1) makes writes fail with EPIPE instead.
void prepare_console() {
    signal(SIGPIPE, SIG_IGN);
}

// What glibc's signal() gives, stated explicitly: the handler stays installed and an
// interrupted read restarts. Some runtimes (sanitizers among them) install signal()
// handlers without SA_RESTART, which would end a prompt at Ctrl+C.
void install_interrupt_handler(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}

bool read_line(std::string& text) {
    return static_cast<bool>(std::getline(std::cin, text));
}

// The terminal's hang-up ends the program by its default signal action.
void console_released() {}

std::string display_text(const std::string& description) {
    return description;
}

}  // namespace demo
