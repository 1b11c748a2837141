// The master's progress lines (discovery, the counting broadcast) on standard output.
// Printed by default; MXK7_PROGRESS=0 in the environment silences them, for applications
// whose standard output belongs to them.
#pragma once

// Whether progress lines are printed. The environment is read once, at the first use.
bool progress_enabled();

// Prints like printf and flushes standard output, when progress lines are printed.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void progress_print(const char* format, ...);

// Test seam: the next use reads the environment again.
void progress_reset_for_testing();
