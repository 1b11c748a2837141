// The binding's nine operations: each forwards to the loaded capture library, or gives
// its fixed failure result while nothing is loaded. Loading itself is per platform
// (platform/pcap_runtime_posix.cpp, platform/pcap_runtime_windows.cpp).
#include "pcap_runtime.h"

#include <atomic>

#include "pcap_api.h"
#include "pcap_runtime_testing.h"
#include "pcap_unavailable.h"

namespace {

// Written only under the loader's lock, before the atomic exchange of `ready`; read only
// after `ready` has been seen as 1, so readers always see complete pointers.
pcap_api_table api{};
void* runtime_module = nullptr;
std::atomic<std::uint32_t> ready{0};
std::atomic<int> load_count{0};
std::atomic<bool> ethercat_filter_wanted{true};

}  // namespace

bool pcap_api_ready() {
    return ready.load() == 1;
}

const pcap_api_table& pcap_api() {
    return api;
}

void* pcap_api_module() {
    return runtime_module;
}

void pcap_api_publish(const pcap_api_table& table, void* module) {
    api = table;
    runtime_module = module;
    if (module != nullptr) {
        load_count.fetch_add(1);
    }
    ready.exchange(1);
}

void pcap_api_forget() {
    ready.exchange(0);
    api = pcap_api_table{};
    runtime_module = nullptr;
}

void pcap_runtime_install_for_testing(const pcap_api_table& table) {
    pcap_api_forget();
    pcap_api_publish(table, nullptr);
}

void pcap_runtime_reset_for_testing() {
    pcap_api_forget();
}

int pcap_runtime_load_count_for_testing() {
    return load_count.load();
}

int pcap_findalldevs(pcap_if_t** alldevs, char* errbuf) {
    if (alldevs != nullptr) {
        *alldevs = nullptr;
    }
    if (pcap_runtime_load(errbuf) == 0) {
        return -1;
    }
    return pcap_api().findalldevs(alldevs, errbuf);
}

pcap_t* pcap_open_live(const char* device, int snaplen, int promisc, int to_ms, char* errbuf) {
    if (pcap_runtime_load(errbuf) == 0) {
        return nullptr;
    }
    return pcap_api().open_live(device, snaplen, promisc, to_ms, errbuf);
}

void pcap_freealldevs(pcap_if_t* list) {
    if (list == nullptr || !pcap_api_ready()) {
        return;
    }
    pcap_api().freealldevs(list);
}

void pcap_close(pcap_t* p) {
    if (p == nullptr || !pcap_api_ready()) {
        return;
    }
    pcap_api().close(p);
}

int pcap_sendpacket(pcap_t* p, const unsigned char* buf, int size) {
    if (p == nullptr || !pcap_api_ready()) {
        return -1;
    }
    return pcap_api().sendpacket(p, buf, size);
}

int pcap_next_ex(pcap_t* p, pcap_pkthdr** header, const unsigned char** data) {
    if (header != nullptr) {
        *header = nullptr;
    }
    if (data != nullptr) {
        *data = nullptr;
    }
    if (p == nullptr || !pcap_api_ready()) {
        return -1;
    }
    return pcap_api().next_ex(p, header, data);
}

char* pcap_geterr(pcap_t* p) {
    if (p == nullptr || !pcap_api_ready()) {
        return pcap_unavailable_text();
    }
    return pcap_api().geterr(p);
}

int pcap_setnonblock(pcap_t* p, int nonblock, char* errbuf) {
    if (p == nullptr || !pcap_api_ready()) {
        return -1;
    }
    return pcap_api().setnonblock(p, nonblock, errbuf);
}

int pcap_setmintocopy(pcap_t* p, int size) {
    if (p == nullptr || !pcap_api_ready()) {
        return -1;
    }
    return pcap_api().setmintocopy(p, size);
}

int pcap_get_selectable_fd(pcap_t* p) {
    if (p == nullptr || !pcap_api_ready() || pcap_api().get_selectable_fd == nullptr) {
        return -1;
    }
    return pcap_api().get_selectable_fd(p);
}

void* pcap_getevent(pcap_t* p) {
    if (p == nullptr || !pcap_api_ready() || pcap_api().getevent == nullptr) {
        return nullptr;
    }
    return pcap_api().getevent(p);
}

void pcap_runtime_set_ethercat_filter_for_testing(bool wanted) {
    ethercat_filter_wanted.store(wanted);
}

// Accepts a frame whose EtherType is 0x88A4, whole, and drops every other one (also
// frames too short to carry an EtherType).
void keep_only_ethercat(pcap_t* p, const filter_calls& calls) {
    if (calls.setfilter == nullptr || !ethercat_filter_wanted.load()) {
        return;
    }
    constexpr std::uint16_t load_halfword_absolute = 0x28;
    constexpr std::uint16_t jump_if_equal = 0x15;
    constexpr std::uint16_t return_constant = 0x06;
    constexpr std::uint32_t whole_frame = 262144;
    bpf_instruction instructions[] = {
        {load_halfword_absolute, 0, 0, 12},
        {jump_if_equal, 0, 1, 0x88A4},
        {return_constant, 0, 0, whole_frame},
        {return_constant, 0, 0, 0},
    };
    bpf_program_record program{sizeof instructions / sizeof instructions[0], instructions};
    // Without the filter the handle works as before, only with a smaller margin for
    // other traffic; so a refusal is not an open failure.
    if (calls.setfilter(p, &program) != 0) {
        return;
    }
    // What arrived between activation and the filter still holds its room in the kernel's
    // buffer (the capture library filters those in user space as they are read). Under a
    // flood that is all of it, and the first reply would be dropped for want of room; so
    // they are read out now. Nobody has sent anything on this handle yet.
    char ignored[PCAP_ERRBUF_SIZE] = {};
    if (calls.setnonblock(p, 1, ignored) < 0) {
        return;
    }
    constexpr int most_stale_frames = 1024;
    pcap_pkthdr* header = nullptr;
    const unsigned char* data = nullptr;
    for (int i = 0; i < most_stale_frames && calls.next_ex(p, &header, &data) > 0; ++i) {
    }
    calls.setnonblock(p, 0, ignored);
}
