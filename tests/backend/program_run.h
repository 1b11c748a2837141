// Runs a program as a user would: arguments and standard input in;
// standard output, standard error and exit status out. Every run is bounded in time.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace backendtest {

struct program_result {
    int exit_status = -1;  // -1 when it did not exit normally (killed after the bound)
    bool timed_out = false;
    bool killed = false;  // run_program_until saw its marker and sent SIGKILL
    std::string out;
    std::string err;
};

// Feeds `input` to standard input and then closes it. After `bound` the program gets
// SIGTERM, and SIGKILL shortly after.
program_result run_program(const std::string& path, const std::vector<std::string>& args,
                           const std::string& input,
                           std::chrono::milliseconds bound = std::chrono::seconds(60));

// Runs the program until its standard output shows `marker`, then kills it with SIGKILL,
// as a crash, a kill -9 or a closed console window ends a process: no clean-up runs.
program_result run_program_until(const std::string& path, const std::vector<std::string>& args,
                                 const std::string& marker, std::chrono::milliseconds bound);

}  // namespace backendtest
