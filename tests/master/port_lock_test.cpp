// The port's locks lend a waiting cycle thread's priority to the caller that holds one:
// seen in the holder's effective priority in /proc while a real-time thread waits.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "master/port.h"
#include "master/slaves.h"

namespace {
// The master whose port locks these tests take.
ecat_master_state tested_master;
}  // namespace

namespace {

// Field 18 of /proc/self/task/TID/stat: the effective priority, below 0 only while the
// thread runs at a real-time priority of its own or lent to it.
long effective_priority(long tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The name (field 2) is in parentheses and may hold spaces.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int number = 3; number <= 18 && rest >> field; ++number) {
    }
    return std::stol(field);
}

TEST(PortLocks, AHolderOfNormalPriorityInheritsTheWaitingCycleThreadsPriority) {
    for (k7::InheritingMutex* lock :
         {&tested_master.port.rx_lock, &tested_master.port.index_lock}) {
        ASSERT_TRUE(lock->inherits_priority());

        std::atomic<long> holder_tid{0};
        std::atomic<bool> release{false};
        std::thread holder([&] {
            std::lock_guard<k7::InheritingMutex> hold(*lock);
            holder_tid.store(static_cast<long>(syscall(SYS_gettid)));
            while (!release.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        while (holder_tid.load() == 0) {
            std::this_thread::yield();
        }
        ASSERT_GE(effective_priority(holder_tid.load()), 0);

        std::atomic<bool> tried{false};
        std::atomic<bool> raised{false};
        std::thread waiter([&] {
            sched_param param{};
            param.sched_priority = 5;
            raised.store(pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0);
            tried.store(true);
            if (raised.load()) {
                std::lock_guard<k7::InheritingMutex> wait(*lock);
            }
        });
        // A loaded machine may start the waiter late: it must have asked for its priority
        // before the holder is watched.
        while (!tried.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        long seen = 0;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            seen = effective_priority(holder_tid.load());
        } while (raised.load() && seen >= 0 && std::chrono::steady_clock::now() < give_up);
        release.store(true);
        holder.join();
        waiter.join();
        if (!raised.load()) {
            GTEST_SKIP() << "no real-time priority for this process (needs root or RLIMIT_RTPRIO)";
        }
        EXPECT_LT(seen, 0) << "the holder kept its normal priority while the cycle waited";
    }
}

}  // namespace
