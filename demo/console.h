// What differs between platforms at the console: the Windows console is switched to
// UTF-8 and adapter descriptions arrive in the ANSI code page there; elsewhere both are
// UTF-8 already. How Ctrl+C reaches the program, and on Windows the closing of the
// console window.
#pragma once

#include <string>

namespace demo {

// Sets the console's output and input code pages to UTF-8 where that is needed. On
// POSIX a write to a closed pipe then fails instead of killing the program (SIGPIPE), so
// that it can close the gripper and report.
void prepare_console();

// Installs handler for Ctrl+C (SIGINT) for the program's whole life; installing again
// only replaces the handler. A read waiting at a prompt is not ended by Ctrl+C.
// On Windows closing the console window, logging off or shutting down also ends the
// program in order: handler is called (again every 50 ms, as a command that starts
// clears the flag), reading standard input ends as at its end, and the process is held
// until console_released() (at most 20 s; Windows itself allows about 5).
void install_interrupt_handler(void (*handler)(int));

// One line of standard input into text, like std::getline; false at its end, when it
// broke, or when the console is going away.
bool read_line(std::string& text);

// Tells the console handler that the program has closed everything and may end now.
void console_released();

// An adapter description as the capture driver delivers it, converted for display.
std::string display_text(const std::string& description);

}  // namespace demo
