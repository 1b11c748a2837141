/*
 * Refuses the raise only for exactly "0"; unset, empty or "00" do not.
 */
#include <cstdlib>
#include <cstring>

#include "thread_priority.h"

namespace k7 {

bool realtime_refused_by_environment() {
    const char* value = std::getenv("MXK7_REALTIME");
    return value != nullptr && std::strcmp(value, "0") == 0;
}

}  // namespace k7
