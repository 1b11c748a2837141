/*
 * Runs the interactive menu over an already open gripper. Each chosen item is turned into the
 * words a command line would give and passed to execute, so both ways in share one interpreter.
 * The questions check an answer by parsing it and discarding the number, and execute parses the
 * text again. Exceptions from an item are reported and the loop goes on, except for failed output.
 */
#include "menu.h"

#include <iostream>
#include <string>
#include <vector>

#include "commands.h"
#include "output.h"
#include "prompt.h"

namespace demo {
namespace {

constexpr const char* menu_text =
    "\nMX-K7 单轴夹爪\n"
    "  1  按闭合角运动（全开 0°，全闭约 37.24°）\n"
    "  2  按原始位置运动（0～4095）\n"
    "  3  读取当前状态\n"
    "  4  周期读取状态\n"
    "  7  读取 SN\n"
    "  8  读取软件版本\n"
    "  0  退出     h  显示菜单\n";
constexpr const char* menu_prompt = "\n菜单编号 > ";

using words = std::vector<std::string>;

// Each validator returns the answer as typed, so execute sees what the user wrote.
std::string ask_speed() {
    return ask("速度（0～5000，默认 1000，单位 0.001 行程/秒）", "1000",
               [](const std::string& answer) {
                   ranged(answer, 0, 5000);
                   return answer;
               });
}

// An empty answer leaves the torque word out: the gripper's own torque setting.
std::string ask_torque() {
    return ask("转矩上限（0～100%，留空使用 A1）", no_default, [](const std::string& answer) {
        // ranged would reject an empty text, which is a valid answer here.
        if (!answer.empty()) {
            ranged(answer, 0, 100);
        }
        return answer;
    });
}

// The target is asked for before this is called, then speed, then torque. Target 2048, speed 1000
// and torque 50 give move 2048 1000 50; an empty torque gives three words, and execute then
// applies its default.
words motion(const char* command, std::string target) {
    words result{command, std::move(target), ask_speed()};
    std::string torque = ask_torque();
    if (!torque.empty()) {
        result.push_back(std::move(torque));
    }
    return result;
}

words ask_item(const std::string& item) {
    if (item == "1") {
        return motion("angle", ask("闭合角（0～37.24°）", no_default, [](const std::string& a) {
                          angle_position(a);
                          return a;
                      }));
    }
    if (item == "2") {
        return motion("move", ask("原始位置（0～4095）", no_default, [](const std::string& a) {
                          ranged(a, 0, 4095);
                          return a;
                      }));
    }
    if (item == "3") {
        return {"read"};
    }
    if (item == "4") {
        return {"watch",
                ask("读取次数（1～1000000，默认 20，Ctrl+C 返回）", "20", [](const std::string& a) {
                    // The range starts at 1 because watch takes 0 as endless.
                    ranged(a, 1, 1000000);
                    return a;
                })};
    }
    if (item == "7") {
        return {"sn"};
    }
    return {"version"};
}

// Must accept exactly the items ask_item handles: whatever ask_item does not recognise falls
// through to version, which is how 8 gets there.
bool is_item(const std::string& answer) {
    return answer == "1" || answer == "2" || answer == "3" || answer == "4" || answer == "7" ||
           answer == "8";
}

}  // namespace

void run_menu(mxk7::Gripper& gripper) {
    std::cout << menu_text;
    for (;;) {
        std::cout << menu_prompt;
        flush_output();
        // Read outside the try block, so an exception thrown here leaves the menu instead of being
        // reported as a failed item.
        const std::string answer = line();
        if (answer == "0" || answer == "q") {
            return;
        }
        if (answer == "h") {
            std::cout << menu_text;
        } else if (!is_item(answer)) {
            std::cout << "未知菜单项。按 h 显示菜单。\n";
        } else {
            // A failed or cancelled item leaves the gripper open and the menu running.
            try {
                // The item's questions are asked inside the try block too, so cancelling one
                // returns to the menu before any command is sent.
                execute(gripper, ask_item(answer));
            } catch (const Cancel&) {
                std::cout << "已取消。\n";
            } catch (const OutputFailed&) {
                throw;  // nobody sees the menu any more: the program ends
            } catch (const std::exception& failure) {
                std::cerr << failure.what() << '\n';
            }
        }
    }
}

}  // namespace demo
