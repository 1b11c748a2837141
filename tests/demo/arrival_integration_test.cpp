// mxk7_demo on a physical link (the simulator over a veth pair) whose jaw is blocked by
// an object short of its target: the arrival wait never succeeds, and Ctrl+C ends it
// with the last status and the failure, in command mode and in the menu.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

#include "expected_texts.h"
#include "program_runner.h"
#include "sim_link.h"

namespace {

using namespace demotest;

const std::string wait_failed = "等待到位已中止或超时\n";
const std::string blocked_move = echo(2048, 1000, 30);

// The lines that follow `from` in text, and how many status lines they hold.
int status_lines_after(const std::string& text, const std::string& from) {
    const auto at = text.find(from);
    if (at == std::string::npos) {
        return -1;
    }
    int count = 0;
    for (auto line = text.find("位置=", at); line != std::string::npos;
         line = text.find("位置=", line + 1)) {
        ++count;
    }
    return count;
}

// A Ctrl+C that comes between the echo line and the start of the wait is cleared by that
// start, so the user's key is pressed again until the wait has ended: for 10 s at most,
// less than the 15 s after which the wait would fail by itself with the same words.
bool press_ctrl_c_until_failed(Session& session) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        session.send_signal(SIGINT);
        if (session.wait_for_error(wait_failed, std::chrono::milliseconds(500))) {
            return true;
        }
    }
    return false;
}

class BlockedJaw : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string why = simtest::integration_skip_reason();
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
        link_ = std::make_unique<simtest::SimLink>(
            std::vector<std::string>{"--position", "0", "--obstacle", "1000"});
    }
    std::vector<std::string> demo(std::vector<std::string> words) {
        std::vector<std::string> args{"--adapter", link_->master_interface()};
        args.insert(args.end(), words.begin(), words.end());
        return demo_command(args);
    }
    std::unique_ptr<simtest::SimLink> link_;
};

TEST_F(BlockedJaw, CtrlCEndsTheCommandsArrivalWait) {
    Session session(demo({"move", "2048", "1000", "30"}));
    ASSERT_TRUE(session.wait_for_output(blocked_move));
    ASSERT_TRUE(press_ctrl_c_until_failed(session));
    const Outcome got = session.finish();
    ASSERT_FALSE(got.timed_out);
    EXPECT_EQ(got.err, wait_failed);
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(status_lines_after(got.out, blocked_move), 1) << got.out;
    EXPECT_EQ(got.out.substr(got.out.size() - 1), "\n");
}

TEST_F(BlockedJaw, CtrlCFailsTheMenuItemAndTheMenuGoesOn) {
    Session session(demo({"shell"}));
    session.write("2\n2048\n1000\n30\n");
    ASSERT_TRUE(session.wait_for_output(blocked_move));
    ASSERT_TRUE(press_ctrl_c_until_failed(session));
    ASSERT_TRUE(session.wait_for_output(menu_prompt, 2));
    session.write("7\nq\n");
    const Outcome got = session.finish();
    ASSERT_FALSE(got.timed_out);
    EXPECT_EQ(got.err, wait_failed);
    EXPECT_EQ(got.status, 0);
    const std::string tail = menu_prompt + "SN=K7-000123\n" + menu_prompt;
    ASSERT_GE(got.out.size(), tail.size());
    EXPECT_EQ(got.out.substr(got.out.size() - tail.size()), tail) << got.out;
    EXPECT_EQ(status_lines_after(got.out, blocked_move), 1) << got.out;
}

}  // namespace
