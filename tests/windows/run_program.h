// Runs a program of the Windows build as a user would: arguments, standard input from a
// text, both output streams and the exit status collected. Windows only.
#pragma once

#include <string>
#include <vector>

namespace wintest {

// Both streams as the program meant them: the C runtime's text mode writes each line
// break as CR LF, and that pair is read back as one line feed.
struct outcome {
    int status = -1;  // exit code; -1 when the program could not be run or timed out
    std::string out;
    std::string err;
    bool timed_out = false;
};

// The folder of the running test program, where mxk7.dll and mxk7_demo.exe lie too.
std::wstring program_folder();

// Runs program (a path) with arguments (each quoted as needed) and the given standard
// input, waiting at most timeout_ms; a program still running then is terminated.
outcome run_program(const std::wstring& program, const std::vector<std::string>& arguments,
                    const std::string& input, unsigned timeout_ms);

}  // namespace wintest
