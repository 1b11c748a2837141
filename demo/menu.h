// The interactive numbered menu on one open gripper.
#pragma once

#include "gripper.h"

namespace demo {

// Offers the menu until the user answers "0" or "q"; End passes through.
void run_menu(mxk7::Gripper& gripper);

}  // namespace demo
