// The program's entry: console set-up, Ctrl+C handler, options, connection, command or
// menu, and the top-level handler that turns failures into a message and status 1.
#pragma once

namespace demo {

// The SIGINT handler: sets interrupted and nothing else.
void interrupt(int signal_number);

// Runs the whole program; returns the exit status, 0 or 1.
int run(int argc, char** argv);

}  // namespace demo
