// mxk7_slave_sim run as a user runs it: help, mistakes, exit statuses.
#include <gtest/gtest.h>

#include <string>

#include "sim_link.h"

namespace simtest {
namespace {

// Runs the simulator program with various command lines and checks exit status and output: 0 for
// help, 2 for a bad or missing option, named in the message, and 1 for a failure at start.
TEST(SimProgram, HelpListsTheOptionsAndSucceeds) {
    std::string output;
    EXPECT_EQ(run_command({MXK7_SIM_PATH, "--help"}, &output), 0);
    EXPECT_NE(output.find("--interface NAME"), std::string::npos) << output;
    EXPECT_NE(output.find("--lose-run-at MS:N"), std::string::npos) << output;
}

TEST(SimProgram, MistakesExitWithTheReason) {
    std::string output;
    EXPECT_EQ(run_command({MXK7_SIM_PATH, "--interface", "lo", "--position", "5000"}, &output), 2);
    EXPECT_NE(output.find("--position"), std::string::npos) << output;
    EXPECT_EQ(run_command({MXK7_SIM_PATH, "--slaves", "2"}, &output), 2);
    EXPECT_NE(output.find("--interface"), std::string::npos) << output;
    // This command line is well formed and the interface is what does not exist, hence status 1,
    // and no ready message may appear.
    EXPECT_EQ(run_command({MXK7_SIM_PATH, "--interface", "no-such-if0"}, &output), 1);
    EXPECT_NE(output.find("no-such-if0"), std::string::npos) << output;
    EXPECT_EQ(output.find("ready"), std::string::npos) << output;
}

}  // namespace
}  // namespace simtest
