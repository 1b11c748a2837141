#include "library_thread.h"

#include <signal.h>

#include <system_error>
#include <utility>

namespace k7 {

namespace {

// Restores the calling thread's signal mask, also when the thread's start throws.
class MaskRestorer {
  public:
    explicit MaskRestorer(const sigset_t& saved) : saved_(saved) {}
    ~MaskRestorer() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    MaskRestorer(const MaskRestorer&) = delete;
    MaskRestorer& operator=(const MaskRestorer&) = delete;

  private:
    sigset_t saved_;
};

}  // namespace

std::thread start_library_thread(std::function<void()> body) {
    sigset_t asynchronous;
    sigfillset(&asynchronous);
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) {
        sigdelset(&asynchronous, fault);
    }
    sigset_t saved;
    if (const int failed = pthread_sigmask(SIG_BLOCK, &asynchronous, &saved); failed != 0) {
        throw std::system_error(failed, std::generic_category(), "pthread_sigmask");
    }
    // The new thread inherits the blocked mask; the caller gets its own back.
    const MaskRestorer restore(saved);
    return std::thread(std::move(body));
}

}  // namespace k7
