#include "program.h"

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"
#include "connection.h"
#include "console.h"
#include "gripper.h"
#include "menu.h"
#include "options.h"
#include "output.h"
#include "prompt.h"

namespace demo {
namespace {

int run_guarded(const std::vector<std::string>& arguments) {
    try {
        Options options = parse_options(arguments);
        if (options.help) {
            std::cout << usage_text;
            return 0;
        }
        set_up_connection(options, arguments.empty());
        // Closed on every way out of this scope, before a failure is reported.
        mxk7::Gripper gripper(options.master, options.station, options.adapter, options.dry_run);
        if (menu_mode(options)) {
            run_menu(gripper);
        } else {
            execute(gripper, options.words);
        }
        return 0;
    } catch (const End&) {
        return 0;
    } catch (const Cancel&) {
        return 0;
    } catch (const std::exception& failure) {
        std::cerr << failure.what() << '\n';
        return 1;
    }
}

}  // namespace

void interrupt(int) {
    interrupted = 1;
}

int run(int argc, char** argv) {
    prepare_console();
    install_interrupt_handler(interrupt);
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    int status = run_guarded(arguments);
    // Whatever is still buffered must reach its reader for the program to succeed, also
    // after the end of input or "q". The gripper has been closed by now.
    if (!std::cout.flush() && status == 0) {
        std::cerr << OutputFailed().what() << '\n';
        status = 1;
    }
    std::cerr.flush();
    console_released();
    return status;
}

}  // namespace demo
