#include "simulator_process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace simrunner {

namespace {

constexpr const char* ready_line = "mxk7_slave_sim ready";
constexpr auto stop_bound = std::chrono::seconds(5);

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

SimulatorProcess::SimulatorProcess(const std::vector<std::string>& argv,
                                   const std::string& log_path)
    : log_path_(log_path) {
    if (argv.empty()) {
        throw std::invalid_argument("no simulator to start");
    }
    // Everything the child needs is made before the fork: a threaded parent's child may
    // only make system calls.
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    const int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log < 0) {
        throw std::runtime_error("cannot write " + log_path + ": " + std::strerror(errno));
    }
    const int null_input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // The simulator must not outlive the program that started it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) {
            _exit(1);
        }
        // Out of the terminal's process group: Ctrl-C is for the command, which may still
        // want the gripper to answer while it closes.
        setpgid(0, 0);
        if (null_input >= 0) {
            dup2(null_input, STDIN_FILENO);
        }
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        // The master waits at most 2 ms for each reply; on a loaded machine a simulator at
        // normal priority can miss that, which a gripper's own controller never does. It
        // blocks in poll, so real-time priority costs nothing. Best effort: root only.
        sched_param realtime{};
        realtime.sched_priority = 10;
        sched_setscheduler(0, SCHED_FIFO, &realtime);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(args[0], args.data());
        const char* why = std::strerror(errno);
        const char prefix[] = "cannot run the simulator: ";
        (void)!write(STDERR_FILENO, prefix, sizeof prefix - 1);
        (void)!write(STDERR_FILENO, why, std::strlen(why));
        _exit(127);
    }
    const int fork_error = errno;
    close(log);
    if (null_input >= 0) {
        close(null_input);
    }
    if (pid_ < 0) {
        throw std::runtime_error(std::string("cannot fork: ") + std::strerror(fork_error));
    }
}

SimulatorProcess::~SimulatorProcess() {
    stop();
}

bool SimulatorProcess::running() {
    if (pid_ < 0) {
        return false;
    }
    int status = 0;
    const pid_t ended = waitpid(pid_, &status, WNOHANG);
    if (ended == pid_ || (ended < 0 && errno == ECHILD)) {
        pid_ = -1;
        return false;
    }
    return true;
}

bool SimulatorProcess::wait_until_ready(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (read_file(log_path_).find(ready_line) != std::string::npos) {
            return true;
        }
        if (!running() || std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void SimulatorProcess::stop() {
    if (!running()) {
        return;
    }
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + stop_bound;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace simrunner
