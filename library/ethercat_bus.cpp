// The EtherCAT backend and the adapter listing.
#include <memory>
#include <stdexcept>

#include "bus.h"
#include "error_text.h"
#include "master/pcap_runtime.h"
#include "mxk7.h"

namespace k7 {

std::unique_ptr<Bus> open_bus(int /*master*/, int /*station*/, const char* adapter) {
    if (adapter == nullptr || adapter[0] == '\0') {
        throw std::invalid_argument("Windows requires an Npcap adapter name");
    }
    char message[PCAP_ERRBUF_SIZE] = {};
    if (pcap_runtime_load(message) == 0) {
        throw std::runtime_error(std::string("Npcap unavailable: ") + message);
    }
    // The physical bring-up is not part of this build yet.
    throw std::runtime_error("EtherCAT backend not available in this build");
}

}  // namespace k7

extern "C" MXK7_API int MXK7_CALL mxk7_list_adapters(mxk7_adapter_callback callback, void* user,
                                                     char* error) {
    char message[PCAP_ERRBUF_SIZE] = {};
    if (callback == nullptr) {
        k7::copy_error(error, "Missing adapter callback");
        return -1;
    }
    pcap_if_t* list = nullptr;
    if (pcap_findalldevs(&list, message) != 0) {
        k7::copy_error(error, message);
        return -1;
    }
    if (list == nullptr) {
        return 0;
    }
    // The list is released on every way out, also when the callback throws.
    std::unique_ptr<pcap_if_t, void (*)(pcap_if_t*)> owner(list, pcap_freealldevs);
    for (const pcap_if_t* entry = list; entry != nullptr; entry = entry->next) {
        if (entry->name == nullptr || entry->name[0] == '\0') {
            continue;
        }
        callback(entry->name, entry->description != nullptr ? entry->description : "", user);
    }
    return 0;
}
