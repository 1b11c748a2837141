/* A stand-in capture library for the loader's tests: the entry points the binding
 * resolves on Linux, recording how they were called. Built twice: complete, and without
 * pcap_next_ex (STAND_IN_LACKS_NEXT_EX). Like libpcap, it has no pcap_setmintocopy. */
#include <stdio.h>
#include <string.h>

struct pcap_if {
    struct pcap_if* next;
    char* name;
    char* description;
    void* addresses;
    unsigned flags;
};

static char handle;
static char calls[512];
static int activate_result;
static char adapter_name[] = "stand-in0";
static char adapter_description[] = "Stand-in adapter";
static struct pcap_if adapter = {0, adapter_name, adapter_description, 0, 0};
static char error_text[] = "stand-in activation failed";

static void record(const char* call, int value) {
    size_t used = strlen(calls);
    snprintf(calls + used, sizeof calls - used, "%s(%d) ", call, value);
}

const char* stand_in_calls(void) {
    return calls;
}
void stand_in_reset(int result_of_activate) {
    calls[0] = '\0';
    activate_result = result_of_activate;
}

int pcap_findalldevs(struct pcap_if** list, char* errbuf) {
    (void)errbuf;
    *list = &adapter;
    return 0;
}
void pcap_freealldevs(struct pcap_if* list) {
    (void)list;
    record("freealldevs", 0);
}
void* pcap_create(const char* device, char* errbuf) {
    (void)errbuf;
    record(device, 0);
    return &handle;
}
int pcap_set_snaplen(void* p, int value) {
    (void)p;
    record("snaplen", value);
    return 0;
}
int pcap_set_promisc(void* p, int value) {
    (void)p;
    record("promisc", value);
    return 0;
}
int pcap_set_timeout(void* p, int value) {
    (void)p;
    record("timeout", value);
    return 0;
}
int pcap_set_immediate_mode(void* p, int value) {
    (void)p;
    record("immediate", value);
    return 0;
}
int pcap_activate(void* p) {
    (void)p;
    record("activate", activate_result);
    return activate_result;
}
struct bpf_program {
    unsigned bf_len;
    void* bf_insns;
};
int pcap_setfilter(void* p, struct bpf_program* program) {
    (void)p;
    record("filter", (int)program->bf_len);
    return 0;
}
void pcap_close(void* p) {
    (void)p;
    record("close", 0);
}
int pcap_sendpacket(void* p, const unsigned char* buf, int size) {
    (void)p;
    (void)buf;
    return size;
}
#ifndef STAND_IN_LACKS_NEXT_EX
int pcap_next_ex(void* p, void** header, const unsigned char** data) {
    (void)p;
    (void)header;
    (void)data;
    return 0;
}
#endif
/* The status text of libpcap's permission failure, as libpcap words it. */
const char* pcap_statustostr(int status) {
    return status == -8 ? "You don't have permission to perform this capture on that device"
                        : "Generic error";
}

char* pcap_geterr(void* p) {
    (void)p;
    return error_text;
}
int pcap_setnonblock(void* p, int nonblock, char* errbuf) {
    (void)p;
    (void)errbuf;
    record("nonblock", nonblock);
    return 0;
}
