// The table of capture entry points behind the binding's nine operations, shared by the
// binding and the platform loaders. Not part of the binding's interface.
#pragma once

#include <cstdint>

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
    // Optional, null where the library lacks them (and in a stand-in's table unless it
    // offers them): what a waiter can sleep on until a frame is there.
    int (*get_selectable_fd)(pcap_t* p);  // POSIX
    void* (*getevent)(pcap_t* p);         // Windows, a HANDLE
};

// A classic BPF program as the capture library takes it (struct bpf_program, struct
// bpf_insn); the same layout on both platforms.
struct bpf_instruction {
    std::uint16_t code;
    std::uint8_t jump_if_true;
    std::uint8_t jump_if_false;
    std::uint32_t k;
};
struct bpf_program_record {
    unsigned int length;
    bpf_instruction* instructions;
};

// The calls the EtherCAT filter needs, from the loaded library.
struct filter_calls {
    int (*setfilter)(pcap_t* p, bpf_program_record* program);
    int (*setnonblock)(pcap_t* p, int nonblock, char* errbuf);
    int (*next_ex)(pcap_t* p, pcap_pkthdr** header, const unsigned char** data);
};

// Keeps all but EtherType 0x88A4 out of the capture's kernel buffer, and reads out what
// arrived before the filter, when the opens are to filter (the default; see
// pcap_runtime_set_ethercat_filter_for_testing). A refusal leaves the handle as it was.
void keep_only_ethercat(pcap_t* p, const filter_calls& calls);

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
