// Capture-driver facts that differ by platform, decided in one file per platform.
#pragma once

// True where the minimum-copy call must be left out when opening an adapter: Wine's
// wpcap.dll exports it as an unimplemented stub that aborts the process.
bool minimum_copy_call_unsafe();
// The same for pcap_getevent: left out there, so the port's receive wait spins instead.
bool capture_event_call_unsafe();
