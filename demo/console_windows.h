// The Windows console's control handler, for tests that deliver events as Windows does.
#pragma once

#include <windows.h>

namespace demo {

// The handler install_interrupt_handler registers: Ctrl+C, and the console's closing.
BOOL WINAPI console_control(DWORD event);
// Forgets a closing delivered by a test, so the next program run in the process reads
// its input again.
void console_reset_for_testing();

}  // namespace demo
