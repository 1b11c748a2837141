// The demo run as a user runs it: arguments, standard input written from a string,
// standard output and standard error captured separately, the exit status; every wait
// bounded, the program killed when it outlives its time.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "child_process.h"

namespace demotest {

using Outcome = testsupport::ChildOutcome;

// One running program (without a launcher, command[0] is the demo's path), in a process
// group of its own so that the limit kills a launcher and what it started; through a
// launcher, the Windows build's text-mode line ends are read as "\n".
class Session : public testsupport::ChildProcess {
  public:
    explicit Session(const std::vector<std::string>& command,
                     std::chrono::seconds limit = std::chrono::seconds(30));
};

// The demo under test: $MXK7_DEMO (else the build's default), behind the words of
// $MXK7_DEMO_LAUNCHER (for example "wine") when set.
std::vector<std::string> demo_command(const std::vector<std::string>& arguments);
// A launcher runs the Windows build: its text-mode line ends are read as "\n".
bool through_launcher();

// Runs the demo with the arguments, feeds it input, closes its input, collects it all.
Outcome run_demo(const std::vector<std::string>& arguments, const std::string& input);

}  // namespace demotest
