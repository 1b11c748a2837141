#include <signal.h>

#include "console.h"

namespace demo {

// The terminal speaks UTF-8 and the capture library's descriptions are UTF-8.
void prepare_console() {}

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

std::string display_text(const std::string& description) {
    return description;
}

}  // namespace demo
