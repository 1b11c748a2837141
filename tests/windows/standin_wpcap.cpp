// A stand-in wpcap.dll for the loader tests: it exports the capture entry points by
// their C names and lists two made-up adapters, so a test can tell it apart from the
// prefix's own capture library. Built twice: complete, and without pcap_setmintocopy.
#include <cstring>

namespace {

struct standin_if {
    standin_if* next;
    char* name;
    char* description;
    void* addresses;
    unsigned int flags;
};

// The first description is "网卡 stand-in" in code page 936, as an adapter driver on a
// Chinese Windows delivers it; the second adapter has none.
char first_name[] = "\\Device\\NPF_{5354414E-4449-4E00-0000-000000000001}";
char first_description[] = "\xCD\xF8\xBF\xA8 stand-in";
char second_name[] = "\\Device\\NPF_{5354414E-4449-4E00-0000-000000000002}";
standin_if second = {nullptr, second_name, nullptr, nullptr, 0};
standin_if first = {&second, first_name, first_description, nullptr, 0};

char open_refused[] = "stand-in capture library: no such adapter";

void set_error(char* errbuf, const char* text) {
    if (errbuf != nullptr) {
        std::strncpy(errbuf, text, 255);
        errbuf[255] = '\0';
    }
}

}  // namespace

extern "C" {

__declspec(dllexport) int pcap_findalldevs(standin_if** alldevs, char* /*errbuf*/) {
    *alldevs = &first;
    return 0;
}

__declspec(dllexport) void pcap_freealldevs(standin_if* /*list*/) {}

__declspec(dllexport) void* pcap_open_live(const char* /*device*/, int /*snaplen*/, int /*promisc*/,
                                           int /*to_ms*/, char* errbuf) {
    set_error(errbuf, open_refused);
    return nullptr;
}

__declspec(dllexport) void pcap_close(void* /*p*/) {}

__declspec(dllexport) int pcap_sendpacket(void* /*p*/, const unsigned char* /*buf*/, int /*size*/) {
    return -1;
}

__declspec(dllexport) int pcap_next_ex(void* /*p*/, void** /*header*/, const void** /*data*/) {
    return -1;
}

__declspec(dllexport) char* pcap_geterr(void* /*p*/) {
    return open_refused;
}

__declspec(dllexport) int pcap_setnonblock(void* /*p*/, int /*nonblock*/, char* errbuf) {
    set_error(errbuf, open_refused);
    return -1;
}

#ifndef MXK7_STANDIN_WITHOUT_SETMINTOCOPY
__declspec(dllexport) int pcap_setmintocopy(void* /*p*/, int /*size*/) {
    return 0;
}
#endif

}  // extern "C"
