// The command interpreter shared by the command line and the menu, the status line and
// the number parsers.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "gripper.h"
#include "timing.h"

namespace demo {

// Set to 1 by the Ctrl+C handler; cleared by each watch and arrival wait as it starts.
// Atomic rather than a volatile sig_atomic_t: the handler may run on any thread of the
// process, the library's cycle threads included, not only on the one that reads the flag.
extern std::atomic<int> interrupted;
static_assert(std::atomic<int>::is_always_lock_free, "the Ctrl+C handler needs a lock-free flag");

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
