// Linux: SCHED_FIFO needs CAP_SYS_NICE (root, or `setcap cap_sys_nice+ep` on the program)
// or a RLIMIT_RTPRIO above 0 (limits.conf's rtprio). The kernel decides; a refusal leaves
// the thread at its normal policy.
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>

#include "thread_priority.h"

namespace k7 {

bool raise_cycle_thread_priority() {
    if (realtime_refused_by_environment()) {
        return false;
    }
    sched_param wanted{};
    wanted.sched_priority = cycle_realtime_priority;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &wanted) == 0) {
        return true;
    }
    // Without the capability the limit says how high an unprivileged thread may go.
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur < 1) {
        return false;
    }
    wanted.sched_priority =
        static_cast<int>(std::min<rlim_t>(limit.rlim_cur, cycle_realtime_priority));
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &wanted) == 0;
}

void name_cycle_thread() {
#if defined(__linux__)
    pthread_setname_np(pthread_self(), "mxk7-cycle");
#endif
}

}  // namespace k7
