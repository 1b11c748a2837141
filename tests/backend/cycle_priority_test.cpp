// The priority of a physical handle's cycle thread: SCHED_FIFO where the process may
// have it, its normal policy where it may not or where MXK7_REALTIME=0 turns it off.
// "May not" is made on the test's own thread: Linux keeps capabilities per thread, and
// the cycle thread inherits the opening thread's.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "e2e_support.h"

namespace backendtest {
namespace {

struct scheduling {
    int policy = -1;  // -1: no cycle thread found
    int priority = 0;
};

// The cycle thread, found by its name among this process's threads.
scheduling cycle_thread_scheduling() {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != "mxk7-cycle") {
            continue;
        }
        const pid_t tid = std::stoi(task.path().filename().string());
        sched_param param{};
        sched_getparam(tid, &param);
        return {sched_getscheduler(tid), param.sched_priority};
    }
    return {};
}

scheduling scheduling_of_an_open_handle(const simtest::SimLink& link) {
    open_result opened = open_physical(link);
    EXPECT_NE(opened.handle, nullptr) << opened.error;
    return cycle_thread_scheduling();
}

// Whether a thread started now could take SCHED_FIFO (root in a user namespace cannot).
bool fifo_allowed_here() {
    bool allowed = false;
    std::thread probe([&allowed] {
        sched_param param{};
        param.sched_priority = 1;
        allowed = sched_setscheduler(0, SCHED_FIFO, &param) == 0;
    });
    probe.join();
    return allowed;
}

// CAP_SYS_NICE out of this thread's effective set while it lives (it stays permitted, so
// it comes back), and RLIMIT_RTPRIO at the given value.
class WithoutNiceCapability {
  public:
    explicit WithoutNiceCapability(rlim_t rtprio) {
        getrlimit(RLIMIT_RTPRIO, &saved_limit_);
        const rlimit limit{rtprio, std::max(rtprio, saved_limit_.rlim_max)};
        limit_set_ = setrlimit(RLIMIT_RTPRIO, &limit) == 0;
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        syscall(SYS_capget, &header_, saved_);
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[CAP_TO_INDEX(CAP_SYS_NICE)].effective &= ~CAP_TO_MASK(CAP_SYS_NICE);
        syscall(SYS_capset, &header_, reduced);
    }
    ~WithoutNiceCapability() {
        syscall(SYS_capset, &header_, saved_);
        setrlimit(RLIMIT_RTPRIO, &saved_limit_);
    }
    // False where raising the hard limit is not allowed (no CAP_SYS_RESOURCE).
    bool limit_set() const { return limit_set_; }
    WithoutNiceCapability(const WithoutNiceCapability&) = delete;
    WithoutNiceCapability& operator=(const WithoutNiceCapability&) = delete;

  private:
    rlimit saved_limit_{};
    bool limit_set_ = false;
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2] = {};
};

TEST(CyclePriority, RaisedWhereAllowedNormalWhereNotOrTurnedOff) {
    SKIP_WITHOUT_SIM_LINK();
    if (!fifo_allowed_here()) {
        GTEST_SKIP() << "this process may not use SCHED_FIFO (no CAP_SYS_NICE in the "
                        "initial user namespace)";
    }
    simtest::SimLink link;

    const scheduling privileged = scheduling_of_an_open_handle(link);
    EXPECT_EQ(privileged.policy, SCHED_FIFO);
    EXPECT_EQ(privileged.priority, 5);

    {
        WithoutNiceCapability unprivileged(0);
        EXPECT_FALSE(fifo_allowed_here()) << "the capability was not dropped";
        EXPECT_EQ(scheduling_of_an_open_handle(link).policy, SCHED_OTHER)
            << "without the capability and with RLIMIT_RTPRIO 0";
    }
    {
        WithoutNiceCapability limited(3);
        if (limited.limit_set()) {
            const scheduling by_limit = scheduling_of_an_open_handle(link);
            EXPECT_EQ(by_limit.policy, SCHED_FIFO) << "RLIMIT_RTPRIO 3 allows priority 3";
            EXPECT_EQ(by_limit.priority, 3);
        } else {
            std::printf("RLIMIT_RTPRIO cannot be raised here; the limit's case is not run\n");
        }
    }

    setenv("MXK7_REALTIME", "0", 1);
    const scheduling turned_off = scheduling_of_an_open_handle(link);
    unsetenv("MXK7_REALTIME");
    EXPECT_EQ(turned_off.policy, SCHED_OTHER) << "MXK7_REALTIME=0";
}

TEST(CyclePriority, ASimulatedHandleKeepsTheNormalPolicy) {
    char error[MXK7_ERROR_SIZE] = {};
    gripper_handle simulated(mxk7_open(0, 0, nullptr, 1, error));
    ASSERT_NE(simulated, nullptr) << error;
    EXPECT_EQ(cycle_thread_scheduling().policy, SCHED_OTHER);
}

}  // namespace
}  // namespace backendtest
