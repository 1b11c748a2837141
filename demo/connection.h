// The questions asked before the gripper is opened.
#pragma once

#include "options.h"

namespace demo {

// Completes the connection settings: the connection mode when the program got no
// arguments at all, and in menu mode for a physical gripper the adapter (unless given)
// and, again only without arguments, the station. Announces a simulated gripper.
// Throws Cancel, End, or std::exception for an adapter-list failure or an empty list.
void set_up_connection(Options& options, bool no_arguments);

}  // namespace demo
