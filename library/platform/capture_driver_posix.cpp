#include "capture_driver.h"

// libpcap has no minimum-copy setting; the binding's call does nothing and is harmless.
bool minimum_copy_call_unsafe() {
    return false;
}

// libpcap has no event call; the port waits on the selectable descriptor instead.
bool capture_event_call_unsafe(void* /*module*/) {
    return false;
}
