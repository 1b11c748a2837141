#include "library_thread.h"

#include <utility>

namespace k7 {

// Windows delivers a console's Ctrl+C on a thread of its own, never on ours.
std::thread start_library_thread(std::function<void()> body) {
    return std::thread(std::move(body));
}

}  // namespace k7
