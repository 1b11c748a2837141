// What differs between platforms at the console: the Windows console is switched to
// UTF-8 and adapter descriptions arrive in the ANSI code page there; elsewhere both are
// UTF-8 already. And how the Ctrl+C handler is installed.
#pragma once

#include <string>

namespace demo {

// Sets the console's output and input code pages to UTF-8 where that is needed.
void prepare_console();

// Installs handler for SIGINT, once. A read waiting at a prompt is not ended by it.
void install_interrupt_handler(void (*handler)(int));

// An adapter description as the capture driver delivers it, converted for display.
std::string display_text(const std::string& description);

}  // namespace demo
