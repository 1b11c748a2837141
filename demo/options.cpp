/*
 * Turns the argument list into an Options value in one left-to-right pass, then tells from the
 * remaining words whether the menu runs.
 */
#include "options.h"

#include <stdexcept>

#include "commands.h"

namespace demo {

Options parse_options(const std::vector<std::string>& arguments) {
    Options options;
    std::size_t next = 0;
    while (next < arguments.size()) {
        const std::string& option = arguments[next];
        // Position 0 limits the search to the start of the word, so "-5" or "read" ends the
        // options.
        if (option.rfind("--", 0) != 0) {
            break;
        }
        if (option == "--help") {
            options.help = true;
            return options;
        }
        if (option == "--dry-run") {
            options.dry_run = true;
            ++next;
            continue;
        }
        const bool known = option == "--master" || option == "--station" || option == "--adapter";
        // A value option in last place has no value: for {"--master"}, next + 1 is 1, the size.
        // This check also makes the read of arguments[next + 1] below valid.
        if (!known || next + 1 == arguments.size()) {
            throw std::invalid_argument("未知或不完整的选项: " + option);
        }
        const std::string& value = arguments[next + 1];
        if (option == "--master") {
            options.master = integer(value);
        } else if (option == "--station") {
            options.station = integer(value);
        } else {
            // The value is taken as it stands, even when it begins with "--".
            options.adapter = value;
        }
        next += 2;
    }
    // Everything from the first word that is not an option on is the command, even
    // words that look like options.
    options.words.assign(arguments.begin() + static_cast<std::ptrdiff_t>(next), arguments.end());
    return options;
}

bool menu_mode(const Options& options) {
    return options.words.empty() || (options.words.size() == 1 && options.words[0] == "shell");
}

}  // namespace demo
