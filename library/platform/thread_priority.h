// The priority of a physical handle's cycle thread. One home per platform
// (thread_priority_posix.cpp, thread_priority_windows.cpp).
//
// Under a busy host a thread of normal priority waits for a core behind every build job,
// and the gripper sees the cycle late by milliseconds. The cycle thread therefore asks for
// a raised priority where the process may have it, and keeps its normal one, silently,
// where it may not. Only that thread is raised: all its waits are bounded, so it cannot
// take a core for longer than one reply's time-out.
#pragma once

namespace k7 {

// The real-time priority asked for on Linux (SCHED_FIFO, 1..99): low, so that the
// system's own real-time threads, and any of the application's, come first.
constexpr int cycle_realtime_priority = 5;

// Raises the calling thread's priority (Linux: SCHED_FIFO at cycle_realtime_priority, or
// at the highest that RLIMIT_RTPRIO allows when that is lower; Windows:
// THREAD_PRIORITY_TIME_CRITICAL), unless the environment variable MXK7_REALTIME is "0".
// True when raised; false leaves the thread as it was.
bool raise_cycle_thread_priority();

// True when MXK7_REALTIME is "0" (read at each call).
bool realtime_refused_by_environment();

// Names the calling thread for debuggers and ps ("mxk7-cycle"); best effort.
void name_cycle_thread();

}  // namespace k7
