// The program's command line: options first, then the command words.
#pragma once

#include <string>
#include <vector>

namespace demo {

inline constexpr const char* usage_text =
    "不带参数运行时，从菜单选择实机或离线模拟。\n"
    "mxk7_demo [--dry-run] [--master N] [--station N] [--adapter NAME] [read | sn | version | "
    "info | watch [count] | move raw [speed [torque]] | angle deg [speed [torque]]]\n";

struct Options {
    int master = 0;
    int station = 0;
    std::string adapter;
    bool dry_run = false;
    bool help = false;  // "--help" was met; nothing after it was looked at
    std::vector<std::string> words;
};

// Parses the arguments after the program name. Throws std::invalid_argument for an
// unknown or incomplete option, and integer()'s errors for a bad number.
Options parse_options(const std::vector<std::string>& arguments);

// No command word, or the single word "shell".
bool menu_mode(const Options& options);

}  // namespace demo
