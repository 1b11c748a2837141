// mxk7-sim [SIMULATOR OPTIONS] -- COMMAND [ARGS]: runs COMMAND beside mxk7_slave_sim on a
// veth pair in a network namespace of its own, as any user where the system allows user
// namespaces. COMMAND finds the master's end in MXK7_IFACE.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "runner/own_namespace.h"
#include "runner/simulated_link.h"

namespace {

// Exit statuses of our own, beside COMMAND's.
constexpr int usage_status = 2;
constexpr int unavailable_status = 77;  // no namespace or veth pair here: a skip for tests
constexpr int no_simulator_status = 125;

const char* const usage_text =
    "usage: mxk7-sim [SIMULATOR OPTIONS] -- COMMAND [ARGS...]\n"
    "Runs COMMAND beside the simulated gripper (mxk7_slave_sim) on a veth pair in a\n"
    "network namespace of its own. COMMAND's environment names the master's end in\n"
    "MXK7_IFACE, the simulator's end in MXK7_SIM_IFACE, the simulator's report file in\n"
    "MXK7_SIM_REPORT and its process in MXK7_SIM_PID. The simulator options are mxk7_slave_sim's "
    "(mxk7_slave_sim --help).\n"
    "A TCP socket listening on the host's loopback (127.0.0.1:8765, or any free port when\n"
    "that is taken), made before entering the namespace, is handed to COMMAND as file\n"
    "descriptor MXK7_LISTEN_FD: the bench page (python3 -m mxk7 bench) serves on it, so\n"
    "that a browser on the host reaches it.\n"
    "Exit status: COMMAND's; 77 when no namespace can be made here; 125 when the\n"
    "simulator does not come up; 2 on a usage error.\n";

volatile sig_atomic_t command_pid = 0;

constexpr unsigned short host_port = 8765;  // the bench page's own default

// A socket listening on the host's loopback, made while we are still in the host's
// network namespace; -1 when none can be made (COMMAND then does without).
int listen_on_host_loopback() {
    for (const unsigned short port : {host_port, static_cast<unsigned short>(0)}) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return -1;
        }
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            listen(fd, 64) == 0) {
            return fd;
        }
        close(fd);
    }
    return -1;
}

// A signal sent to us alone goes on to the command; one from the terminal has reached the
// command's process group already.
void forward_signal(int signal_number, siginfo_t* info, void*) {
    if (command_pid > 0 && info != nullptr && info->si_code <= 0) {
        kill(static_cast<pid_t>(command_pid), signal_number);
    }
}

// A temporary folder for the log and, unless the caller asked for it elsewhere, the report.
class WorkFolder {
  public:
    WorkFolder() {
        const char* base = std::getenv("TMPDIR");
        path_ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/mxk7-sim.XXXXXX";
        if (mkdtemp(path_.data()) == nullptr) {
            throw std::runtime_error("cannot make a temporary folder: " +
                                     std::string(std::strerror(errno)));
        }
    }
    ~WorkFolder() {
        for (const char* name : {"/report", "/report.partial", "/sim.log"}) {
            unlink((path_ + name).c_str());
        }
        rmdir(path_.c_str());
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    std::string file(const char* name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Runs the command and returns its status as a shell would.
int run_command(char** command, const simrunner::SimulatedLink& link, int listening) {
    const pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "mxk7-sim: cannot fork: %s\n", std::strerror(errno));
        return 1;
    }
    if (child == 0) {
        setenv("MXK7_IFACE", link.setup().master_interface.c_str(), 1);
        setenv("MXK7_SIM_IFACE", link.setup().simulator_interface.c_str(), 1);
        setenv("MXK7_SIM_REPORT", link.setup().report_path.c_str(), 1);
        setenv("MXK7_SIM_PID", std::to_string(link.simulator_pid()).c_str(), 1);
        if (listening >= 0 && fcntl(listening, F_SETFD, 0) == 0) {  // kept across exec
            setenv("MXK7_LISTEN_FD", std::to_string(listening).c_str(), 1);
        }
        execvp(command[0], command);
        const int error = errno;
        std::fprintf(stderr, "mxk7-sim: %s: %s\n", command[0], std::strerror(error));
        _exit(error == ENOENT ? 127 : 126);
    }
    command_pid = child;
    // The command decides how it ends on these; we end after it.
    struct sigaction forward {};
    forward.sa_sigaction = forward_signal;
    forward.sa_flags = SA_SIGINFO;
    sigemptyset(&forward.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaction(s, &forward, nullptr);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return 1;
        }
    }
    command_pid = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> simulator_options;
    int at = 1;
    for (; at < argc && std::strcmp(argv[at], "--") != 0; ++at) {
        simulator_options.push_back(argv[at]);
    }
    if (at >= argc - 1) {
        const bool asked =
            argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
        std::fputs(usage_text, asked ? stdout : stderr);
        return asked ? 0 : usage_status;
    }
    char** command = argv + at + 1;

    const std::string simulator = simrunner::find_simulator();
    if (simulator.empty() || access(simulator.c_str(), X_OK) != 0) {
        std::fprintf(stderr,
                     "mxk7-sim: the simulator mxk7_slave_sim was not found%s%s (set MXK7_SIM)\n",
                     simulator.empty() ? "" : ": ", simulator.c_str());
        return no_simulator_status;
    }
    const int listening = listen_on_host_loopback();
    // Before any other thread or child: a user namespace takes only a single thread.
    const std::string why = simrunner::enter_own_network_namespace();
    if (!why.empty()) {
        std::fprintf(stderr, "mxk7-sim: %s\n", why.c_str());
        return unavailable_status;
    }
    try {
        const WorkFolder work;
        const char* asked_report = std::getenv("MXK7_SIM_REPORT");
        simrunner::LinkSetup setup;
        setup.simulator = simulator;
        setup.master_interface = "mxk7m";
        setup.simulator_interface = "mxk7s";
        setup.report_path =
            asked_report != nullptr && *asked_report != '\0' ? asked_report : work.file("report");
        setup.log_path = work.file("sim.log");
        setup.simulator_options = simulator_options;
        int status = 0;
        try {
            const simrunner::SimulatedLink link(setup);
            status = run_command(command, link, listening);
        } catch (const simrunner::LinkError& error) {
            std::fprintf(stderr, "mxk7-sim: %s\n", error.what());
            return unavailable_status;
        }
        return status;
    } catch (const std::runtime_error& error) {
        std::fprintf(stderr, "mxk7-sim: %s\n", error.what());
        return no_simulator_status;
    }
}
