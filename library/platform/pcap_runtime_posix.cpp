// Loading libpcap at run time with dlopen. libpcap has no minimum-copy setting, and its
// pcap_open_live would leave the handle on the kernel's block ring, which hands frames
// over only when a block timer fires; the open here goes through pcap_create with
// immediate mode instead, so each reply reaches the port as soon as it arrives.
//
// In immediate mode the kernel's ring has fixed slots as large as the snapshot length:
// 32 frames in libpcap's default buffer. Other traffic on the adapter fills that between
// two cycles, and a reply that meets a full ring is dropped by the kernel. So the open
// also installs a kernel filter that keeps all but EtherCAT out of the ring. Everything
// the port reads is EtherType 0x88A4 anyway, its own transmissions included, and the
// port classifies what passes exactly as before.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "failure_texts.h"
#include "master/pcap_api.h"
#include "master/pcap_runtime.h"
#include "master/pcap_runtime_testing.h"
#include "master/pcap_unavailable.h"

namespace {

// The Windows sentence in Linux terms; the loader's own explanation takes the place of the
// Windows error code.
constexpr const char* unavailable = k7::failure::loader_failed_posix;

std::once_flag lock_once;
std::optional<std::mutex> load_lock;  // created once, never destroyed before exit

void initialize_lock() {
    load_lock.emplace();
}

std::vector<std::string>& candidates() {
    static std::vector<std::string> names = pcap_runtime_default_candidates();
    return names;
}

// The calls behind the immediate-mode open; stored before the table is published.
struct create_calls {
    pcap_t* (*create)(const char* device, char* errbuf);
    int (*set_snaplen)(pcap_t* p, int snaplen);
    int (*set_promisc)(pcap_t* p, int promisc);
    int (*set_timeout)(pcap_t* p, int to_ms);
    int (*set_immediate_mode)(pcap_t* p, int immediate);
    int (*activate)(pcap_t* p);
    char* (*geterr)(pcap_t* p);
    void (*close)(pcap_t* p);
    int (*setfilter)(pcap_t* p, bpf_program_record* program);  // null: none offered
    const char* (*statustostr)(int status);                    // null: none offered
    int (*setnonblock)(pcap_t* p, int nonblock, char* errbuf);
    int (*next_ex)(pcap_t* p, pcap_pkthdr** header, const unsigned char** data);
};
create_calls opener{};

// The failure in the words libpcap's own pcap_open_live uses: the adapter, what the status
// means ("You don't have permission to ...", "No such device exists") and the detail.
void describe_activate_failure(const char* device, int status, const char* detail, char* message) {
    constexpr int generic_error = -1;  // PCAP_ERROR: the detail says it all
    const char* meaning = status != generic_error && opener.statustostr != nullptr
                              ? opener.statustostr(status)
                              : nullptr;
    if (meaning != nullptr && detail != nullptr && detail[0] != '\0' &&
        std::strcmp(meaning, detail) != 0) {
        std::snprintf(message, PCAP_ERRBUF_SIZE, "%s: %s (%s)", device, meaning, detail);
    } else {
        std::snprintf(message, PCAP_ERRBUF_SIZE, "%s: %s", device,
                      meaning != nullptr ? meaning : (detail != nullptr ? detail : ""));
    }
}

pcap_t* open_immediate(const char* device, int snaplen, int promisc, int to_ms, char* errbuf) {
    char scratch[PCAP_ERRBUF_SIZE] = {};
    char* message = errbuf != nullptr ? errbuf : scratch;
    pcap_t* p = opener.create(device, message);
    if (p == nullptr) {
        return nullptr;
    }
    opener.set_snaplen(p, snaplen);
    opener.set_promisc(p, promisc);
    opener.set_timeout(p, to_ms);
    opener.set_immediate_mode(p, 1);
    // A positive result is a warning; the handle works.
    if (const int status = opener.activate(p); status < 0) {
        describe_activate_failure(device, status, opener.geterr(p), message);
        opener.close(p);
        return nullptr;
    }
    keep_only_ethercat(p, {opener.setfilter, opener.setnonblock, opener.next_ex});
    return p;
}

int no_minimum_copy(pcap_t* /*p*/, int /*size*/) {
    return 0;
}

template <typename Function>
bool resolve(void* module, const char* name, Function& entry, std::string& error) {
    dlerror();
    void* symbol = dlsym(module, name);
    if (symbol == nullptr) {
        const char* text = dlerror();
        error = text != nullptr ? text : std::string(name) + ": symbol not found";
        return false;
    }
    entry = reinterpret_cast<Function>(symbol);
    return true;
}

// Opens one candidate and resolves every required entry point; a candidate that lacks
// one is closed again and counts as failed.
bool try_load(const std::string& name, std::string& error) {
    dlerror();
    void* module = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* text = dlerror();
        error = text != nullptr ? text : name + ": cannot be opened";
        return false;
    }
    pcap_api_table table{};
    create_calls calls{};
    const bool complete =
        resolve(module, "pcap_findalldevs", table.findalldevs, error) &&
        resolve(module, "pcap_freealldevs", table.freealldevs, error) &&
        resolve(module, "pcap_close", table.close, error) &&
        resolve(module, "pcap_sendpacket", table.sendpacket, error) &&
        resolve(module, "pcap_next_ex", table.next_ex, error) &&
        resolve(module, "pcap_geterr", table.geterr, error) &&
        resolve(module, "pcap_setnonblock", table.setnonblock, error) &&
        resolve(module, "pcap_create", calls.create, error) &&
        resolve(module, "pcap_set_snaplen", calls.set_snaplen, error) &&
        resolve(module, "pcap_set_promisc", calls.set_promisc, error) &&
        resolve(module, "pcap_set_timeout", calls.set_timeout, error) &&
        resolve(module, "pcap_set_immediate_mode", calls.set_immediate_mode, error) &&
        resolve(module, "pcap_activate", calls.activate, error);
    if (!complete) {
        dlclose(module);
        return false;
    }
    std::string ignored;
    if (!resolve(module, "pcap_setmintocopy", table.setmintocopy, ignored)) {
        table.setmintocopy = no_minimum_copy;
    }
    if (!resolve(module, "pcap_setfilter", calls.setfilter, ignored)) {
        calls.setfilter = nullptr;
    }
    if (!resolve(module, "pcap_statustostr", calls.statustostr, ignored)) {
        calls.statustostr = nullptr;
    }
    if (!resolve(module, "pcap_get_selectable_fd", table.get_selectable_fd, ignored)) {
        table.get_selectable_fd = nullptr;
    }
    calls.geterr = table.geterr;
    calls.close = table.close;
    calls.setnonblock = table.setnonblock;
    calls.next_ex = table.next_ex;
    table.open_live = open_immediate;
    opener = calls;
    pcap_api_publish(table, module);
    return true;
}

}  // namespace

char* pcap_unavailable_text() {
    // pcap_geterr's type; nothing writes through it.
    return const_cast<char*>(unavailable);
}

std::vector<std::string> pcap_runtime_default_candidates() {
    return {"libpcap.so.1", "libpcap.so.0.8", "libpcap.so"};
}

void pcap_runtime_set_candidates_for_testing(std::vector<std::string> names) {
    std::call_once(lock_once, initialize_lock);
    std::lock_guard<std::mutex> hold(*load_lock);
    candidates() = std::move(names);
}

int pcap_runtime_load(char* errbuf) {
    if (errbuf != nullptr) {
        errbuf[0] = '\0';
    }
    if (pcap_api_ready()) {
        return 1;
    }
    std::call_once(lock_once, initialize_lock);
    std::lock_guard<std::mutex> hold(*load_lock);
    if (pcap_api_module() != nullptr) {
        return 1;
    }
    std::string error = "no capture library to try";
    for (const std::string& name : candidates()) {
        if (try_load(name, error)) {
            return 1;
        }
    }
    if (errbuf != nullptr) {
        std::snprintf(errbuf, PCAP_ERRBUF_SIZE, "%s Loader error: %s.", unavailable, error.c_str());
    }
    return 0;
}
