// The platform's text for "no capture library": what pcap_geterr gives while none is
// loaded, and the start of the loader's failure message.
#pragma once

char* pcap_unavailable_text();
