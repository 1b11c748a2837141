// The library's own threads take none of the application's signals: a signal for the
// process waits for a thread of the application to take it, however many cycle threads
// run, and the caller's own mask is as it was.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "mxk7.h"
#include "platform/library_thread.h"

namespace {

std::atomic<int> handled{0};

void count_signal(int) {
    handled.fetch_add(1);
}

bool blocked_here(int signal_number) {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, signal_number) == 1;
}

TEST(LibraryThread, BlocksAsynchronousSignalsOnlyAndLeavesTheCallersMask) {
    ASSERT_FALSE(blocked_here(SIGINT));
    bool interrupt = false, terminate = false, user = false, fault = true, abort_signal = true;
    std::thread worker = k7::start_library_thread([&] {
        interrupt = blocked_here(SIGINT);
        terminate = blocked_here(SIGTERM);
        user = blocked_here(SIGUSR1);
        fault = blocked_here(SIGSEGV);
        abort_signal = blocked_here(SIGABRT);
    });
    worker.join();
    EXPECT_TRUE(interrupt);
    EXPECT_TRUE(terminate);
    EXPECT_TRUE(user);
    EXPECT_FALSE(fault);
    EXPECT_FALSE(abort_signal);
    EXPECT_FALSE(blocked_here(SIGINT));
}

// While the application's only thread blocks SIGUSR1, a SIGUSR1 for the process stays
// pending beside two running cycle threads (started while the application let the signal
// in) instead of running the handler on one of them, and is handled once it is let in.
TEST(LibraryThread, AProcessSignalBesideRunningCyclesWaitsForTheApplication) {
    struct sigaction action {};
    action.sa_handler = count_signal;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    handled = 0;

    char error[MXK7_ERROR_SIZE] = "";
    const auto close = [](mxk7_device* handle) { mxk7_close(handle); };
    std::unique_ptr<mxk7_device, decltype(close)> first(mxk7_open(0, 1, nullptr, 1, error), close);
    std::unique_ptr<mxk7_device, decltype(close)> second(mxk7_open(0, 2, nullptr, 1, error), close);
    ASSERT_TRUE(first && second) << error;

    sigset_t only_user;
    sigemptyset(&only_user);
    sigaddset(&only_user, SIGUSR1);
    sigset_t saved;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &only_user, &saved), 0);
    for (int i = 0; i < 20; ++i) {
        kill(getpid(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const int handled_while_blocked = handled.load();
    sigset_t pending;
    sigpending(&pending);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);  // the pending one is handled here
    EXPECT_EQ(handled_while_blocked, 0);
    EXPECT_EQ(sigismember(&pending, SIGUSR1), 1);
    EXPECT_EQ(handled.load(), 1);
    sigaction(SIGUSR1, &previous, nullptr);
}

}  // namespace
