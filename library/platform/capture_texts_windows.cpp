#include "platform/capture_texts.h"

namespace k7 {

std::string adapter_missing_text() {
    return "Windows requires an Npcap adapter name";
}

std::string capture_unavailable_text(const char* loader_message) {
    return std::string("Npcap unavailable: ") + loader_message;
}

std::string adapter_open_failed_text(const char* /*adapter*/, const char* /*reason*/) {
    return "Unable to open Npcap interface";
}

}  // namespace k7
