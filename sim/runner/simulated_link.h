// The simulated gripper on a veth pair of the current network namespace: the pair made and
// brought up, mxk7_slave_sim started on one end and serving. Used by mxk7-sim and by the
// test fixtures alike.
#pragma once

#include <sys/types.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "simulator_process.h"

namespace simrunner {

// The pair could not be made or brought up: the namespace lacks the right, not the simulator.
class LinkError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct LinkSetup {
    std::string simulator;            // path of mxk7_slave_sim
    std::string master_interface;     // the end the master opens
    std::string simulator_interface;  // the end the simulator serves
    std::string report_path;          // the simulator's --report
    std::string log_path;             // its standard output and error
    std::vector<std::string> simulator_options;
};

class SimulatedLink {
  public:
    // Throws std::runtime_error: LinkError when the pair cannot be made, else with the
    // simulator's own words when it does not come up.
    explicit SimulatedLink(LinkSetup setup);
    // Stops the simulator and deletes the pair.
    ~SimulatedLink();
    SimulatedLink(const SimulatedLink&) = delete;
    SimulatedLink& operator=(const SimulatedLink&) = delete;

    const LinkSetup& setup() const { return setup_; }
    pid_t simulator_pid() const;

    // Removes the pair, as when the master's adapter is pulled out; the simulator keeps its
    // gripper and waits. plug() makes the pair anew under the same names.
    void unplug();
    void plug();
    // Stops the simulator, which writes its report.
    void stop_simulator();

  private:
    LinkSetup setup_;
    std::unique_ptr<SimulatorProcess> simulator_;
};

// The simulator named by $MXK7_SIM, else mxk7_slave_sim beside the running program, else
// the one on PATH; "" when there is none.
std::string find_simulator();

}  // namespace simrunner
