#include "capture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "sim_link.h"

namespace simtest {

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

bool have_program(const std::string& name) {
    return run_command({"sh", "-c", "command -v " + name}) == 0;
}

Capture::Capture(const std::string& interface, const std::string& path)
    : path_(path), log_path_(path + ".log") {
    std::vector<std::string> args = {"tcpdump",          "-i", interface, "-U", "-s", "0",
                                     "--immediate-mode", "-w", path};
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const int log = open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log < 0) {
        throw std::runtime_error("cannot create " + log_path_);
    }
    pid_ = fork();
    if (pid_ == 0) {
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(log);
    if (pid_ < 0) {
        throw std::runtime_error("cannot start tcpdump");
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (read_file(log_path_).find("listening on") == std::string::npos) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("tcpdump exited: " + read_file(log_path_));
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            stop();
            throw std::runtime_error("tcpdump did not start: " + read_file(log_path_));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

Capture::~Capture() {
    stop();
    unlink(log_path_.c_str());
}

void Capture::stop() {
    if (pid_ <= 0) {
        return;
    }
    // SIGINT makes tcpdump flush and close the file.
    kill(pid_, SIGINT);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
}

}  // namespace simtest
