#include "console.h"

namespace demo {

// The terminal speaks UTF-8 and the capture library's descriptions are UTF-8.
void prepare_console() {}

std::string display_text(const std::string& description) {
    return description;
}

}  // namespace demo
