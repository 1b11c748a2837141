// Threads the library starts for itself: the cycle threads and the scan's readers. One
// home per platform (library_thread_posix.cpp, library_thread_windows.cpp).
//
// A library thread takes none of the application's asynchronous signals. The kernel gives
// a process signal to any thread that does not block it; a Ctrl+C thus reaches one of the
// application's own threads, whose wait it interrupts, and never runs the application's
// handler on the real-time cycle thread.
#pragma once

#include <functional>
#include <thread>

namespace k7 {

// Starts body on a new thread whose asynchronous signals are blocked; faults (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS) and SIGABRT stay deliverable. The calling
// thread's mask is as it was when this returns or throws. A plain thread on Windows.
std::thread start_library_thread(std::function<void()> body);

}  // namespace k7
