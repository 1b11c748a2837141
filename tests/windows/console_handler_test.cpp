// The demo's console control handler on Windows, given the events as Windows gives them
// (each on a thread of its own): Ctrl+C as often as the user presses it, and the closing
// of the console window, which must let the program close the gripper before the
// process ends. Runs in demo_unit_tests, against the scripted library.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "captured_streams.h"
#include "commands.h"
#include "console.h"
#include "console_windows.h"
#include "expected_texts.h"
#include "program.h"
#include "scripted_library.h"

namespace {

using namespace demotest;

class ConsoleHandler : public ::testing::Test {
  protected:
    void SetUp() override {
        scripted::reset();
        demo::install_interrupt_handler(demo::interrupt);
        demo::interrupted = 0;
    }
    void TearDown() override { demo::console_reset_for_testing(); }
};

// demo::run on a thread of its own, as main would run it.
class Program {
  public:
    explicit Program(std::vector<std::string> args) : args_(std::move(args)) {
        args_.insert(args_.begin(), "mxk7_demo");
        thread_ = std::thread([this] {
            std::vector<char*> argv;
            for (std::string& a : args_) {
                argv.push_back(a.data());
            }
            status_ = demo::run(static_cast<int>(argv.size()), argv.data());
        });
    }
    int status() {
        thread_.join();
        return status_;
    }

  private:
    std::vector<std::string> args_;
    std::thread thread_;
    int status_ = -1;
};

// Closes the console window, as Windows tells the program: returns what the handler
// returned, after which Windows would end the process.
BOOL close_console() {
    BOOL result = FALSE;
    std::thread windows([&] { result = demo::console_control(CTRL_CLOSE_EVENT); });
    windows.join();
    return result;
}

TEST_F(ConsoleHandler, CtrlCIsHandledEveryTimeAndTheHandlerStaysRegistered) {
    for (int press = 0; press < 3; ++press) {
        demo::interrupted = 0;
        EXPECT_TRUE(demo::console_control(CTRL_C_EVENT));
        EXPECT_EQ(demo::interrupted.load(), 1);
    }
    // Still in the console's list after the presses: removing it succeeds.
    EXPECT_TRUE(SetConsoleCtrlHandler(demo::console_control, FALSE));
    EXPECT_TRUE(SetConsoleCtrlHandler(demo::console_control, TRUE));
    // Ctrl+Break keeps its default action.
    demo::interrupted = 0;
    EXPECT_FALSE(demo::console_control(CTRL_BREAK_EVENT));
    EXPECT_EQ(demo::interrupted.load(), 0);
}

TEST_F(ConsoleHandler, ClosingTheWindowEndsAWatchAndClosesTheGripperFirst) {
    CapturedStreams streams;
    Program program({"--dry-run", "watch"});
    EXPECT_TRUE(close_console());
    // The handler has let go: by now the gripper must be closed.
    EXPECT_EQ(scripted::library().closes, 1);
    EXPECT_EQ(program.status(), 0);
    EXPECT_EQ(scripted::library().opens, 1);
    EXPECT_EQ(streams.out().rfind(simulated, 0), 0u);
    EXPECT_EQ(streams.err(), "");
}

// Standard input is a pipe that nobody writes: the menu waits in a read that would never
// end by itself.
TEST_F(ConsoleHandler, ClosingTheWindowEndsAMenuWaitingForInput) {
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
    const int saved_input = _dup(0);
    const int pipe_input = _open_osfhandle(reinterpret_cast<intptr_t>(read_end), _O_RDONLY);
    ASSERT_EQ(_dup2(pipe_input, 0), 0);
    _close(pipe_input);

    std::ostringstream out;
    std::ostringstream err;
    std::streambuf* const old_out = std::cout.rdbuf(out.rdbuf());
    std::streambuf* const old_err = std::cerr.rdbuf(err.rdbuf());
    Program program({"--dry-run"});
    Sleep(200);  // usually into the read by now; a later read is ended as well
    EXPECT_TRUE(close_console());
    EXPECT_EQ(scripted::library().closes, 1);
    CloseHandle(write_end);  // ends the read in any case, so the thread can be joined
    EXPECT_EQ(program.status(), 0);
    std::cout.rdbuf(old_out);
    std::cerr.rdbuf(old_err);

    _dup2(saved_input, 0);
    _close(saved_input);
    clearerr(stdin);
    std::cin.clear();
    EXPECT_EQ(out.str(), simulated + menu + menu_prompt);
    EXPECT_EQ(err.str(), "");
}

}  // namespace
