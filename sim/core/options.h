// Command line of mxk7_slave_sim: every behaviour of the segment is one option.
#pragma once

#include <string>
#include <vector>

#include "segment.h"

namespace sim {

struct ProgramOptions {
    std::string interface;
    std::string report_path;   // empty: no report
    std::string control_path;  // empty: no control pipe
    bool help = false;
    SegmentConfig segment;
};

// Parses the arguments after the program name. Throws std::invalid_argument with a text
// naming the option at fault.
ProgramOptions parse_options(const std::vector<std::string>& args);

// The --help text.
const char* usage_text();

// For the parsers of option groups in files of their own: a decimal (or 0x hexadecimal)
// number 0..max, and a failure naming the option (std::invalid_argument).
unsigned long long option_number(const std::string& option, const std::string& text,
                                 unsigned long long max);
[[noreturn]] void option_failure(const std::string& option, const std::string& why);

}  // namespace sim
