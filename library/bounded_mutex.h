// A mutex whose lock may wait with a bound, made of a mutex and a condition variable.
// std::timed_mutex waits in pthread_mutex_clocklock, which the thread sanitizer of our
// compiler does not see: every timed lock then reads to it as the unlock of a free mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace k7 {

class bounded_mutex {
  public:
    void lock() {
        std::unique_lock<std::mutex> lock(mutex_);
        free_.wait(lock, [this] { return !held_; });
        held_ = true;
    }

    bool try_lock() {
        std::lock_guard<std::mutex> lock(mutex_);
        return !held_ && (held_ = true);
    }

    template <class Rep, class Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period>& bound) {
        return try_lock_until(std::chrono::steady_clock::now() + bound);
    }

    template <class Clock, class Duration>
    bool try_lock_until(const std::chrono::time_point<Clock, Duration>& deadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!free_.wait_until(lock, deadline, [this] { return !held_; })) {
            return false;
        }
        held_ = true;
        return true;
    }

    void unlock() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held_ = false;
        }
        free_.notify_one();
    }

  private:
    std::mutex mutex_;
    std::condition_variable free_;
    bool held_ = false;
};

}  // namespace k7
