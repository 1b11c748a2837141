// The command interpreter shared by the command line and the menu, the status line and
// the number parsers.
#pragma once

#include <csignal>
#include <string>
#include <vector>

#include "gripper.h"
#include "timing.h"

namespace demo {

// Set to 1 by the Ctrl+C handler; cleared by each watch and arrival wait as it starts.
extern volatile std::sig_atomic_t interrupted;

// Runs one command (read, info, sn, version, watch, move, angle) and writes its result to
// standard output. Throws a standard exception whose message is the text to show.
void execute(mxk7::Gripper& gripper, const std::vector<std::string>& words);
void execute(mxk7::Gripper& gripper, const std::vector<std::string>& words, const Timing& timing);

// Writes one status line to standard output.
void print(const mxk7_status& status);

// A whole base-10 text as a signed 32-bit integer.
int integer(const std::string& text);
// integer(text), and also within low..high.
int ranged(const std::string& text, int low, int high);
// The raw position of a closing angle in degrees, given as a whole decimal text.
int angle_position(const std::string& text);

}  // namespace demo
