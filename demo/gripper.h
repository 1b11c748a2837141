// Client wrapper over the library's C interface: a failed call becomes a
// std::runtime_error carrying exactly the text the library wrote into its error buffer.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "mxk7.h"

namespace mxk7 {

// Owns one open device handle for its whole life; the destructor closes it.
class Gripper {
  public:
    // Opens a physical (dry_run false) or simulated gripper. adapter may be empty.
    Gripper(int master, int station, const std::string& adapter, bool dry_run);
    ~Gripper();
    Gripper(const Gripper&) = delete;
    Gripper& operator=(const Gripper&) = delete;

    // The newest status of the gripper.
    mxk7_status read();
    // (serial, version); either may be empty. Cannot fail.
    std::pair<std::string, std::string> info();
    // Returns once the library has seen the gripper echo the command.
    void move(int position, int speed, int torque);

  private:
    mxk7_device* handle;
};

using adapter_list = std::vector<std::pair<std::string, std::string>>;

// The capture adapters as (name, description), in the library's order; possibly empty.
adapter_list adapters();

}  // namespace mxk7
