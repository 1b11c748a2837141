// The table of capture entry points behind the binding's nine operations, shared by the
// binding and the platform loaders. Not part of the binding's interface.
#pragma once

#include "pcap_runtime.h"

struct pcap_api_table {
    int (*findalldevs)(pcap_if_t** alldevs, char* errbuf);
    void (*freealldevs)(pcap_if_t* list);
    pcap_t* (*open_live)(const char* device, int snaplen, int promisc, int to_ms, char* errbuf);
    void (*close)(pcap_t* p);
    int (*sendpacket)(pcap_t* p, const unsigned char* buf, int size);
    int (*next_ex)(pcap_t* p, pcap_pkthdr** header, const unsigned char** data);
    char* (*geterr)(pcap_t* p);
    int (*setnonblock)(pcap_t* p, int nonblock, char* errbuf);
    int (*setmintocopy)(pcap_t* p, int size);
};

// True once a table has been published; a full-barrier read, so the table is complete.
bool pcap_api_ready();
// The published table; only valid after pcap_api_ready() returned true.
const pcap_api_table& pcap_api();
// The module a loader published with its table, null before (or for a test table).
void* pcap_api_module();
// Stores the table and the module, then sets the ready flag with an atomic exchange.
// Called at most once per successful load, under the loader's lock.
void pcap_api_publish(const pcap_api_table& table, void* module);
// Forgets the table and the module (tests only; nothing may be using the binding).
void pcap_api_forget();
