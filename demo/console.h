// What differs between consoles: the Windows console is switched to UTF-8 and adapter
// descriptions arrive in the ANSI code page there; elsewhere both are UTF-8 already.
#pragma once

#include <string>

namespace demo {

// Sets the console's output and input code pages to UTF-8 where that is needed.
void prepare_console();

// An adapter description as the capture driver delivers it, converted for display.
std::string display_text(const std::string& description);

}  // namespace demo
