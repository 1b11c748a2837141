// Test seams of the cycle wait. Internal: nothing here is exported from mxk7.
#pragma once

#include "cycle_wait.h"

namespace k7 {

// Linux: every futex wait from now on fails with this errno instead of sleeping, as under
// a filter that refuses the call (0 restores the real call). Elsewhere it does nothing.
void cycle_wait_fail_futex_for_testing(int error);

// Windows: waits created from now on behave as on a Windows that refuses the high-resolution flag.
void cycle_wait_refuse_high_resolution_for_testing(bool refuse);
// Windows: loads winmm.dll from this folder instead of the system directory; null restores it.
void cycle_wait_set_period_directory_for_testing(const wchar_t* directory);
// Windows: true for a high-resolution timer, false for the plain one of the fallback.
bool cycle_wait_high_resolution_for_testing(const CycleWait& wait);

}  // namespace k7
