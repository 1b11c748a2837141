// Capture-driver facts that differ by platform, decided in one file per platform.
#pragma once

// True where the minimum-copy call must be left out when opening an adapter: Wine's
// wpcap.dll exports it as an unimplemented stub that aborts the process.
bool minimum_copy_call_unsafe();
// True where the loaded capture library's pcap_getevent must be left out: the one of
// Wine's own wpcap.dll is such a stub, so the port's receive wait spins there. Another
// library loaded under Wine (a test's stand-in with a real event) keeps its call.
bool capture_event_call_unsafe(void* module);
