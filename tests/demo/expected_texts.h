// The program's own texts, written out once for the tests, independently of the
// program's sources, so that a changed byte there shows up as a failure here.
#pragma once

#include <string>

namespace demotest {

inline const std::string usage_text =
    "不带参数运行时，从菜单选择实机或离线模拟。\nmxk7_demo [--dry-run] [--master N] [--station "
    "N] [--adapter NAME] [read | sn | version | info | watch [count] | move raw [speed "
    "[torque]] | angle deg [speed [torque]]]\n";
inline const std::string usage_error =
    "用法: read | sn | version | info | watch [次数] | move 原始位置 [速度 [限矩%]] | angle "
    "闭合角 [速度 [限矩%]]\n";
inline const std::string simulated = "[模拟 MX-K7]\n";
inline const std::string mode_prompt = "MX-K7 EtherCAT 连接模式（1 实机，2 离线模拟，q 退出） > ";
inline const std::string adapter_prompt = "夹爪网卡编号 > ";
inline const std::string station_prompt = "从站物理位置（从 0 开始，默认 0） > ";
inline const std::string retry = "输入超出范围或格式有误。重新输入，或按 q 取消。\n";
inline const std::string menu =
    "\nMX-K7 单轴夹爪\n  1  按闭合角运动（全开 0°，全闭约 37.24°）\n  2  "
    "按原始位置运动（0～4095）\n  3  读取当前状态\n  4  周期读取状态\n  7  读取 SN\n  8  "
    "读取软件版本\n  0  退出     h  显示菜单\n";
inline const std::string menu_prompt = "\n菜单编号 > ";
inline const std::string unknown = "未知菜单项。按 h 显示菜单。\n";
inline const std::string cancelled = "已取消。\n";
inline const std::string angle_q = "闭合角（0～37.24°） > ";
inline const std::string position_q = "原始位置（0～4095） > ";
inline const std::string speed_q = "速度（0～5000，默认 1000，单位 0.001 行程/秒） > ";
inline const std::string torque_q = "转矩上限（0～100%，留空使用 A1） > ";
inline const std::string count_q = "读取次数（1～1000000，默认 20，Ctrl+C 返回） > ";

// The echo line of a move.
inline std::string echo(int position, int speed, int torque) {
    std::string text =
        "目标回显 " + std::to_string(position) + "，速度 " + std::to_string(speed) + "，转矩上限 ";
    return text +
           (torque < 0 ? "100%（默认），模式 0xA1\n" : std::to_string(torque) + "%，模式 0xAA\n");
}

}  // namespace demotest
