// The master's progress lines (discovery, the counting broadcast): to the callback an
// application set, else on standard output. Printed by default; MXK7_PROGRESS=0 in the
// environment silences standard output, for applications whose output belongs to them.
#pragma once

#include "mxk7.h"

// Whether progress lines are printed. The environment is read once, at the first use.
bool progress_enabled();

// Formats like printf. With a callback set, hands it each line without its newline;
// otherwise prints and flushes standard output, when progress lines are printed.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void progress_print(const char* format, ...);

// The callback for every later line, with its user pointer; nullptr restores standard
// output. Returns once no line is being handed to the previous callback.
void progress_set_callback(mxk7_progress_callback callback, void* user);

// Test seam: the next use reads the environment again.
void progress_reset_for_testing();
