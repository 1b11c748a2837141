// Run-time binding to the packet-capture library (libpcap, or wpcap.dll on Windows).
// The library is loaded on first use and never linked, so mxk7 loads and runs where
// none is installed. The operations keep the pcap names and signatures; they have C++
// linkage, so they never clash with the capture library's own symbols.
#pragma once

#include <cstdint>

// The few capture types the binding needs, declared by us to match each platform's ABI.
// struct timeval holds two longs on both (32-bit longs on Windows, 64-bit on Linux).
struct pcap;
typedef struct pcap pcap_t;
struct pcap_addr;

struct pcap_timeval {
    long tv_sec;
    long tv_usec;
};

struct pcap_pkthdr {
    pcap_timeval ts;
    std::uint32_t caplen;  // bytes captured
    std::uint32_t len;     // bytes on the wire
};

struct pcap_if {
    pcap_if* next;
    char* name;
    char* description;
    pcap_addr* addresses;
    std::uint32_t flags;
};
typedef struct pcap_if pcap_if_t;

constexpr int PCAP_ERRBUF_SIZE = 256;

// 1 when the capture library is loaded (now or earlier), 0 when it cannot be; on failure
// errbuf (256 bytes, may be null) receives the loader's message. Any thread. The message:
//   Windows: "Npcap/WinPcap is unavailable. Install or repair Npcap, then retry EtherCAT.
//             Windows error: <code>."
//   Linux:   "Npcap/WinPcap is unavailable. Install or repair Npcap, then retry EtherCAT.
//             Loader error: <the loader's text for the last name tried>."
// (one line each). A failed attempt is not remembered: the next call searches again.
int pcap_runtime_load(char* errbuf);

// Load the library themselves.
int pcap_findalldevs(pcap_if_t** alldevs, char* errbuf);
pcap_t* pcap_open_live(const char* device, int snaplen, int promisc, int to_ms, char* errbuf);

// Never load; fixed failure results while the library is not loaded or the handle is null.
void pcap_freealldevs(pcap_if_t* list);
void pcap_close(pcap_t* p);
int pcap_sendpacket(pcap_t* p, const unsigned char* buf, int size);
int pcap_next_ex(pcap_t* p, pcap_pkthdr** header, const unsigned char** data);
char* pcap_geterr(pcap_t* p);
int pcap_setnonblock(pcap_t* p, int nonblock, char* errbuf);
int pcap_setmintocopy(pcap_t* p, int size);

// Optional operations, offered where the capture library has them; like the nine they
// never load, and they report "nothing to wait on" while nothing is loaded, the handle is
// null or the library lacks them.
//   POSIX:   the descriptor that poll() shows readable while a frame waits; -1 for none.
int pcap_get_selectable_fd(pcap_t* p);
//   Windows: the event (a HANDLE) signalled while a frame waits; null for none.
void* pcap_getevent(pcap_t* p);
