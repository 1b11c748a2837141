// Test seams of the capture binding. Internal: nothing here is exported from mxk7.
#pragma once

#include <string>
#include <vector>

#include "pcap_api.h"

// Installs a table of entry points (a stand-in capture library) as if it had been
// loaded, so the port runs over it in process.
void pcap_runtime_install_for_testing(const pcap_api_table& table);
// Back to "not loaded": the next operation that loads searches again.
void pcap_runtime_reset_for_testing();
// Successful loads from disk since process start.
int pcap_runtime_load_count_for_testing();

#if defined(_WIN32)
// Replaces the system directory the loader searches; null restores the real one.
void pcap_runtime_set_system_directory_for_testing(const wchar_t* directory);
#else
// Replaces the list of library names the loader tries, in order.
void pcap_runtime_set_candidates_for_testing(std::vector<std::string> names);
// The names tried by default.
std::vector<std::string> pcap_runtime_default_candidates();
#endif
// Whether the next opens install the kernel filter for EtherCAT (on by default); off
// shows, in a benchmark, what the filter is worth.
void pcap_runtime_set_ethercat_filter_for_testing(bool wanted);
