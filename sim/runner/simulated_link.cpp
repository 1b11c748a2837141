/*
 * Sets up a veth pair, starts the simulator on one end and waits until its log shows it ready; the
 * destructor stops the process first and then deletes the pair. A failure to make the pair leaves
 * as LinkError, while a simulator that does not get ready is reported with the text of its log.
 * unplug() and plug() act on the pair alone and leave the process as it is.
 */
#include "simulated_link.h"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "veth.h"

namespace simrunner {

namespace {

constexpr auto ready_bound = std::chrono::seconds(10);
constexpr auto link_bound = std::chrono::seconds(3);

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sets both ends up before waiting on either, because a veth end has no carrier until its peer is
// up too. The waits run one after the other, so together they can take 6 seconds.
void bring_up(const LinkSetup& setup) {
    try {
        for (const std::string* end : {&setup.master_interface, &setup.simulator_interface}) {
            disable_ipv6(*end);
            set_link_up(*end);
        }
        for (const std::string* end : {&setup.master_interface, &setup.simulator_interface}) {
            if (!wait_until_running(*end, link_bound)) {
                throw std::runtime_error("the veth end " + *end + " did not come up");
            }
        }
    } catch (const std::runtime_error& error) {
        throw LinkError(error.what());
    }
}

void add_pair(const LinkSetup& setup) {
    try {
        add_veth_pair(setup.master_interface, setup.simulator_interface);
    } catch (const std::runtime_error& error) {
        throw LinkError(error.what());
    }
    bring_up(setup);
}

}  // namespace

SimulatedLink::SimulatedLink(LinkSetup setup) : setup_(std::move(setup)) {
    add_pair(setup_);
    try {
        std::vector<std::string> argv = {setup_.simulator, "--interface",
                                         setup_.simulator_interface, "--report",
                                         setup_.report_path};
        argv.insert(argv.end(), setup_.simulator_options.begin(), setup_.simulator_options.end());
        simulator_ = std::make_unique<SimulatorProcess>(argv, setup_.log_path);
        if (!simulator_->wait_until_ready(ready_bound)) {
            // wait_until_ready() returns false for an exit and for a timeout alike; running()
            // tells which it was.
            const bool exited = !simulator_->running();
            throw std::runtime_error(std::string(exited ? "the simulator exited: "
                                                        : "the simulator did not get ready: ") +
                                     read_file(setup_.log_path));
        }
    } catch (...) {
        // The destructor does not run for a constructor that throws, so process and pair are
        // undone here, in the destructor's order.
        simulator_.reset();
        delete_link(setup_.master_interface);
        throw;
    }
}

SimulatedLink::~SimulatedLink() {
    simulator_.reset();
    try {
        delete_link(setup_.master_interface);  // takes the peer with it
    } catch (const std::runtime_error&) {
        // Gone with the namespace at the latest.
    }
}

pid_t SimulatedLink::simulator_pid() const {
    // Also -1 once the process has been stopped and reaped, since pid() then holds -1.
    return simulator_ ? simulator_->pid() : -1;
}

void SimulatedLink::unplug() {
    delete_link(setup_.master_interface);
}

void SimulatedLink::plug() {
    // Needs unplug() first: creation is exclusive, so names still in use end in a LinkError.
    add_pair(setup_);
}

void SimulatedLink::stop_simulator() {
    if (simulator_) {
        simulator_->stop();
    }
}

std::string find_simulator() {
    if (const char* named = std::getenv("MXK7_SIM"); named != nullptr && *named != '\0') {
        return named;
    }
    char self[PATH_MAX];
    // readlink() adds no terminator, so the string below is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        std::string beside(self, static_cast<std::size_t>(length));
        // Keeps the slash: /opt/bin/tool becomes /opt/bin/mxk7_slave_sim.
        beside = beside.substr(0, beside.rfind('/') + 1) + "mxk7_slave_sim";
        if (access(beside.c_str(), X_OK) == 0) {
            return beside;
        }
    }
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        // An empty PATH field means the current folder, so a::b also tries ./mxk7_slave_sim.
        const std::string candidate = (folder.empty() ? "." : folder) + "/mxk7_slave_sim";
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

}  // namespace simrunner
