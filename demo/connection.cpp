/*
 * Completes the options that decide which gripper is opened, by asking at the prompt. The mode
 * question comes first because its answer decides whether the adapter and station are asked for at
 * all. An adapter that is already set is kept.
 */
#include "connection.h"

#include <climits>
#include <iostream>
#include <stdexcept>
#include <string>

#include "commands.h"
#include "console.h"
#include "gripper.h"
#include "prompt.h"

namespace demo {
namespace {

std::string choose_adapter() {
    const mxk7::adapter_list list = mxk7::adapters();
    if (list.empty()) {
        throw std::runtime_error("未找到 Npcap 网卡，请检查 Npcap 和有线网卡。");
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        std::cout << i + 1 << "  " << display_text(list[i].second) << "  " << list[i].first << '\n';
    }
    // ranged takes int bounds, so a longer list is capped here instead of being cast to a wrong
    // limit.
    const int last = list.size() > INT_MAX ? INT_MAX : static_cast<int>(list.size());
    const int choice = ask("夹爪网卡编号", no_default,
                           [last](const std::string& answer) { return ranged(answer, 1, last); });
    // The printed numbers start at 1, so answer 1 selects list[0]. The adapter's name is returned,
    // not its description.
    return list[static_cast<std::size_t>(choice) - 1].first;
}

}  // namespace

void set_up_connection(Options& options, bool no_arguments) {
    if (no_arguments) {
        const int mode = ask("MX-K7 EtherCAT 连接模式（1 实机，2 离线模拟，q 退出）", no_default,
                             [](const std::string& answer) { return ranged(answer, 1, 2); });
        options.dry_run = mode == 2;
    }
    if (menu_mode(options) && !options.dry_run) {
        if (options.adapter.empty()) {
            options.adapter = choose_adapter();
        }
        if (no_arguments) {
            options.station =
                ask("从站物理位置（从 0 开始，默认 0）", "0",
                    [](const std::string& answer) { return ranged(answer, 0, 65534); });
        }
    }
    if (options.dry_run) {
        std::cout << "[模拟 MX-K7]\n";
    }
}

}  // namespace demo
