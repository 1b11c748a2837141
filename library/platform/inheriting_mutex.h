// The port's locks, which the cycle thread (raised priority) shares with callers of
// normal priority: an open beside a running gripper, a scan. A caller preempted while it
// holds one would hold the cycle up behind every thread of its own priority, so where the
// platform has it the holder inherits the priority of the highest waiter. One home per
// platform (inheriting_mutex_posix.cpp, inheriting_mutex_windows.cpp).
#pragma once

#include <memory>

namespace k7 {

// A plain mutex for std::lock_guard and std::unique_lock. POSIX: PTHREAD_PRIO_INHERIT
// where the system offers it, else an ordinary mutex. Windows has no priority inheritance
// for its user-mode locks; there it is an ordinary mutex, and what bounds a caller's hold
// is that the port holds it only around one capture read or a few assignments.
class InheritingMutex {
  public:
    InheritingMutex();
    ~InheritingMutex();
    InheritingMutex(const InheritingMutex&) = delete;
    InheritingMutex& operator=(const InheritingMutex&) = delete;

    void lock();
    void unlock();
    bool try_lock();

    // Internal, for a test: whether the holder inherits a waiter's priority.
    bool inherits_priority() const;

  private:
    struct native;
    std::unique_ptr<native> native_;
};

}  // namespace k7
