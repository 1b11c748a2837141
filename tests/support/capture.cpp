#include "capture.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <vector>

#include "child_process.h"
#include "sim_link.h"

namespace simtest {

bool have_program(const std::string& name) {
    return run_command({"sh", "-c", "command -v " + name}) == 0;
}

Capture::Capture(const std::string& interface, const std::string& path)
    : path_(path), log_path_(path + ".log") {
    testsupport::ChildOptions options;
    options.output_file = log_path_;
    tcpdump_ = std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{"tcpdump", "-i", interface, "-U", "-s", "0", "--immediate-mode",
                                 "-w", path},
        testsupport::ChildProcess::forever, std::move(options));
    if (!tcpdump_->wait_for_output("listening on", 1, std::chrono::seconds(10))) {
        const bool exited = !tcpdump_->running();
        const std::string words = tcpdump_->out();
        stop();
        throw std::runtime_error((exited ? "tcpdump exited: " : "tcpdump did not start: ") + words);
    }
}

Capture::~Capture() {
    stop();
    unlink(log_path_.c_str());
}

void Capture::stop() {
    if (tcpdump_) {
        // SIGINT makes tcpdump flush and close the file.
        tcpdump_->stop(SIGINT);
        tcpdump_.reset();
    }
}

}  // namespace simtest
