// mxk7_scan: every adapter read side by side, the entries handed to the caller in order.
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "error_text.h"
#include "failure_texts.h"
#include "master/pcap_runtime.h"
#include "mxk7.h"
#include "platform/capture_texts.h"
#include "platform/library_thread.h"
#include "slave_scan.h"

namespace {

using k7::adapter_name;

// Capture devices that are no network adapter (the "any" device, netfilter and bus
// monitors) or that stand for the host itself; reading some of them blocks whatever the
// capture's mode, and no slave can be behind any of them.
constexpr std::uint32_t flag_loopback = 0x00000001;
constexpr std::uint32_t connection_status_mask = 0x00000030;
constexpr std::uint32_t connection_not_applicable = 0x00000030;

bool network_adapter(const pcap_if_t& entry) {
    return (entry.flags & flag_loopback) == 0 &&
           (entry.flags & connection_status_mask) != connection_not_applicable;
}

std::vector<adapter_name> every_adapter(bool adapters_only) {
    char message[PCAP_ERRBUF_SIZE] = {};
    pcap_if_t* list = nullptr;
    if (pcap_findalldevs(&list, message) != 0) {
        throw std::runtime_error(message);
    }
    std::vector<adapter_name> names;
    std::unique_ptr<pcap_if_t, void (*)(pcap_if_t*)> owner(list, pcap_freealldevs);
    for (const pcap_if_t* entry = list; entry != nullptr; entry = entry->next) {
        if (entry->name != nullptr && entry->name[0] != '\0' &&
            (!adapters_only || network_adapter(*entry))) {
            names.push_back({entry->name, entry->description != nullptr ? entry->description : ""});
        }
    }
    return names;
}

// The description the capture library gives a named adapter, "" when it lists none.
std::string description_of(const std::string& adapter) {
    try {
        for (const adapter_name& entry : every_adapter(false)) {
            if (entry.name == adapter) {
                return entry.description;
            }
        }
    } catch (const std::exception&) {
    }
    return "";
}

}  // namespace

extern "C" MXK7_API int MXK7_CALL mxk7_scan(const char* adapter, mxk7_scan_callback callback,
                                            void* user, char* error) {
    if (callback == nullptr) {
        k7::copy_error(error, k7::failure::missing_scan_callback);
        return -1;
    }
    try {
        char message[PCAP_ERRBUF_SIZE] = {};
        const bool named = adapter != nullptr && adapter[0] != '\0';
        std::vector<mxk7_slave_info> entries;
        if (pcap_runtime_load(message) == 0) {
            const std::string text = k7::capture_unavailable_text(message);
            if (!named) {
                k7::copy_error(error, text.c_str());
                return -1;
            }
            mxk7_slave_info entry{};
            entry.size = sizeof entry;
            entry.position = -1;
            k7::copy_text(entry.adapter, sizeof entry.adapter, adapter);
            k7::copy_text(entry.problem, sizeof entry.problem, text.c_str());
            entries.push_back(entry);
        } else if (named) {
            // The listing takes as long as the scan: both at once.
            std::vector<mxk7_slave_info> found;
            std::thread reader = k7::start_library_thread(
                [&found, adapter] { found = k7::scan_adapter(adapter, ""); });
            std::string description;
            try {
                description = description_of(adapter);
            } catch (...) {
                reader.join();
                throw;
            }
            reader.join();
            for (mxk7_slave_info& entry : found) {
                k7::copy_text(entry.adapter_description, sizeof entry.adapter_description,
                              description.c_str());
            }
            entries = std::move(found);
        } else {
            entries = k7::scan_adapters(every_adapter(true));
        }
        int slaves = 0;
        for (const mxk7_slave_info& entry : entries) {
            slaves += entry.position >= 0 ? 1 : 0;
            callback(&entry, user);
        }
        return slaves;
    } catch (const std::exception& failure) {
        k7::copy_error(error, failure.what());
        return -1;
    }
}
