// Test seams of the cycle wait on Windows. Internal: nothing here is exported from mxk7.
#pragma once

#include "cycle_wait.h"

namespace k7 {

// Waits created from now on behave as on a Windows that refuses the high-resolution flag.
void cycle_wait_refuse_high_resolution_for_testing(bool refuse);
// Loads winmm.dll from this folder instead of the system directory; null restores it.
void cycle_wait_set_period_directory_for_testing(const wchar_t* directory);
// True for a high-resolution timer, false for the plain one of the fallback.
bool cycle_wait_high_resolution_for_testing(const CycleWait& wait);

}  // namespace k7
