// What a physical open says when the capture library or the adapter fails it. One home
// per platform (capture_texts_posix.cpp, capture_texts_windows.cpp): Windows keeps its
// fixed texts about Npcap; Linux names libpcap and the adapter, keeps libpcap's reason,
// and says how to grant the capture rights when they are missing.
#pragma once

#include <cstddef>
#include <string>

namespace k7 {

// No adapter name given.
std::string adapter_missing_text();
// The capture library cannot be loaded; loader_message is the binding's explanation.
std::string capture_unavailable_text(const char* loader_message);
// The capture library refused to open adapter; reason is its error text ("" if none).
// When the reason is a lack of rights, the advice follows it: how to grant them to program,
// never to an interpreter every program shares, in at most room bytes. An adapter that no
// network interface has gets libpcap's "No such device exists" and no advice.
std::string adapter_open_failed_text(const char* adapter, const char* reason);
#if !defined(_WIN32)
std::string capture_rights_advice(const std::string& program, std::size_t room);
#endif

}  // namespace k7
