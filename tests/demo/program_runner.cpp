/*
 * Turns the arguments and two environment variables into a child process: demo_command builds the
 * words, Session starts them with options that depend on the launcher, and run_demo writes the
 * input before finish collects the result.
 */
#include "program_runner.h"

#include <csignal>
#include <cstdlib>
#include <sstream>

namespace demotest {
namespace {

testsupport::ChildOptions session_options() {
    testsupport::ChildOptions options;
    options.own_process_group = true;
    options.limit_signal = SIGKILL;
    options.crlf_as_lf = through_launcher();
    return options;
}

}  // namespace

Session::Session(const std::vector<std::string>& command, std::chrono::seconds limit)
    : ChildProcess(command, limit, session_options()) {}

std::vector<std::string> demo_command(const std::vector<std::string>& arguments) {
    std::vector<std::string> command;
    if (const char* launcher = std::getenv("MXK7_DEMO_LAUNCHER");
        launcher != nullptr && *launcher != '\0') {
        // Splits at white space only: "wine -x" gives two words, and quotes are not understood.
        std::istringstream words(launcher);
        for (std::string word; words >> word;) {
            command.push_back(word);
        }
    }
    const char* demo = std::getenv("MXK7_DEMO");
    // A variable set to nothing counts as unset. The demo follows the launcher's words and
    // precedes its own arguments.
    command.push_back(demo != nullptr && *demo != '\0' ? demo : MXK7_DEMO_DEFAULT);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

bool through_launcher() {
    const char* launcher = std::getenv("MXK7_DEMO_LAUNCHER");
    return launcher != nullptr && *launcher != '\0';
}

Outcome run_demo(const std::vector<std::string>& arguments, const std::string& input) {
    Session session(demo_command(arguments));
    session.write(input);
    return session.finish();
}

}  // namespace demotest
