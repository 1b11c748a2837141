// What a physical open says when the capture library or the adapter fails it. One home
// per platform (capture_texts_posix.cpp, capture_texts_windows.cpp): Windows keeps its
// fixed texts about Npcap; Linux names libpcap and the adapter, keeps libpcap's reason,
// and says how to grant the capture rights when they are missing.
#pragma once

#include <string>

namespace k7 {

// No adapter name given.
std::string adapter_missing_text();
// The capture library cannot be loaded; loader_message is the binding's explanation.
std::string capture_unavailable_text(const char* loader_message);
// The capture library refused to open adapter; reason is its error text ("" if none).
std::string adapter_open_failed_text(const char* adapter, const char* reason);

}  // namespace k7
