#include "capture.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>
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
    // dumpcap rather than tcpdump: run as root, tcpdump changes to a user of its own, which a
    // user namespace does not have.
    dumpcap_ = std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{"dumpcap", "-q", "-P", "-i", interface, "-s", "0", "-w", path},
        testsupport::ChildProcess::forever, std::move(options));
    if (!dumpcap_->wait_for_output("Capturing on", 1, std::chrono::seconds(10))) {
        const bool exited = !dumpcap_->running();
        const std::string words = dumpcap_->out();
        stop();
        throw std::runtime_error((exited ? "dumpcap exited: " : "dumpcap did not start: ") + words);
    }
}

Capture::~Capture() {
    stop();
    unlink(log_path_.c_str());
}

void Capture::stop() {
    if (dumpcap_) {
        // dumpcap reads the kernel's capture buffer in blocks that are handed over when full
        // or after its read time-out (250 ms); SIGINT then makes it write what it has and
        // close the file. Waiting past the time-out lets the last block arrive.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        dumpcap_->stop(SIGINT);
        dumpcap_.reset();
    }
}

}  // namespace simtest
