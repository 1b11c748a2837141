/*
 * Turns a list of words into one gripper operation and writes its result. execute picks a branch
 * by the first word together with the word count, and a combination it does not know ends in an
 * exception carrying the usage text. The motion commands parse their numbers, send the target and
 * then poll the status until the gripper rests near it, while watch prints readings at a fixed
 * period. Both loops clear the shared interrupted flag as they start and stop once it is nonzero.
 * The number parsers at the end report bad text by throwing.
 */
#include "commands.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <stdexcept>

#include "output.h"

namespace demo {

std::atomic<int> interrupted{0};

namespace {

using namespace std::chrono_literals;

constexpr const char* usage =
    "用法: read | sn | version | info | watch [次数] | move 原始位置 [速度 [限矩%]] | angle "
    "闭合角 [速度 [限矩%]]";
constexpr const char* wait_failed = "等待到位已中止或超时";
constexpr const char* missing = "未提供";

constexpr int default_speed = 1000;
// Negative stands for no torque limit given; move reports any negative value as the default mode.
constexpr int default_torque = -1;
constexpr auto watch_period = 100ms;
constexpr auto arrival_poll = 20ms;
constexpr auto arrival_deadline = 15s;
// In raw position units on either side of the target: for 1000, readings from 998 through 1002
// count as arrived.
constexpr long long arrival_tolerance = 2;

void write_serial(const std::string& serial) {
    std::cout << "SN=" << (serial.empty() ? missing : serial) << '\n';
}

void write_version(const std::string& version) {
    std::cout << "软件版本=" << (version.empty() ? missing : version) << '\n';
}

void watch(mxk7::Gripper& gripper, const std::vector<std::string>& words, const Timing& timing) {
    long long count = 0;
    if (words.size() == 2) {
        count = integer(words[1]);
        if (count < 0) {
            throw std::invalid_argument("count >= 0");
        }
    }
    // A missing count and an explicit 0 both run until interrupted. A count of 3 prints three
    // lines, with a pause after each, the last included.
    const bool endless = count == 0;
    interrupted = 0;
    for (long long round = 0; interrupted == 0 && (endless || round < count); ++round) {
        print(gripper.read());
        timing.pause(watch_period);
    }
}

void wait_for_arrival(mxk7::Gripper& gripper, int position, const Timing& timing) {
    const auto deadline = timing.now() + arrival_deadline;
    interrupted = 0;
    for (;;) {
        const mxk7_status status = gripper.read();
        // Tested before arrival, so a fault at the target position still ends in an exception.
        if (status.fault != 0) {
            print(status);
            throw std::runtime_error("设备报告故障");
        }
        // Widened before the subtraction because the target may be any int: a reading of 1 against
        // -2147483648 would overflow int.
        const long long distance = static_cast<long long>(status.position) - position;
        // Both conditions must hold in the same reading. A gripper resting 5 units away is polled
        // until the deadline, and one still passing through the target has not arrived.
        if (status.moving == 0 && distance >= -arrival_tolerance && distance <= arrival_tolerance) {
            print(status);
            return;
        }
        // Comes after the arrival test, so a reading that shows arrival succeeds even if the
        // deadline has just passed.
        if (interrupted != 0 || timing.now() >= deadline) {
            print(status);
            throw std::runtime_error(wait_failed);
        }
        timing.pause(arrival_poll);
    }
}

void move(mxk7::Gripper& gripper, const std::vector<std::string>& words, bool by_angle,
          const Timing& timing) {
    // The optional words are parsed before the target.
    const int speed = words.size() >= 3 ? integer(words[2]) : default_speed;
    const int torque = words.size() >= 4 ? integer(words[3]) : default_torque;
    const int position = by_angle ? angle_position(words[1]) : integer(words[1]);

    // Throws when the library reports failure, so the echo line below and the wait follow only an
    // accepted command.
    gripper.move(position, speed, torque);

    std::cout << "目标回显 " << position << "，速度 " << speed << "，转矩上限 ";
    if (torque < 0) {
        std::cout << "100%（默认），模式 0xA1\n";
    } else {
        std::cout << torque << "%，模式 0xAA\n";
    }
    // Shown before the wait, which may last 15 seconds.
    flush_output();
    wait_for_arrival(gripper, position, timing);
}

}  // namespace

void execute(mxk7::Gripper& gripper, const std::vector<std::string>& words) {
    execute(gripper, words, steady_timing());
}

void execute(mxk7::Gripper& gripper, const std::vector<std::string>& words, const Timing& timing) {
    if (words.empty()) {
        return;
    }
    const std::string& name = words[0];
    const std::size_t count = words.size();
    // The word count is part of each match, so read with an extra word falls through to the usage
    // text. The helpers rely on it too: move indexes words[1] without a check of its own.
    if (name == "read" && count == 1) {
        print(gripper.read());
    } else if (name == "info" && count == 1) {
        const auto [serial, version] = gripper.info();
        write_serial(serial);
        write_version(version);
    } else if (name == "sn" && count == 1) {
        write_serial(gripper.info().first);
    } else if (name == "version" && count == 1) {
        write_version(gripper.info().second);
    } else if (name == "watch" && count <= 2) {
        watch(gripper, words, timing);
    } else if (name == "move" && count >= 2 && count <= 4) {
        move(gripper, words, false, timing);
    } else if (name == "angle" && count >= 2 && count <= 4) {
        move(gripper, words, true, timing);
    } else {
        throw std::invalid_argument(usage);
    }
}

// Voltage is held in tenths of a volt, and dividing by 10.0 keeps the fraction: 245 prints as
// 24.5. The closing angle is computed from the position, not taken from the status.
void print(const mxk7_status& status) {
    // Flushed at once, so a watch or a wait shows each line as it happens, and ends when
    // nobody can read it any more.
    std::cout << "位置=" << status.position << " 闭合角=" << mxk7_angle(status.position)
              << "° 目标=" << status.target << " 速度=" << status.speed
              << " 电流=" << status.current << "mA 负载=" << status.load
              << "‰ 电压=" << status.voltage / 10.0 << "V 温度=" << status.temperature
              << "°C 运动=" << status.moving << " 故障=" << status.fault << '\n';
    flush_output();
}

int integer(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtoll leaves errno alone on success, so an ERANGE left by an earlier call would reject a
    // good number.
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    if (end == begin) {
        throw std::invalid_argument("stoll");
    }
    if (errno == ERANGE) {
        throw std::out_of_range("stoll");
    }
    // Rejects trailing text such as 12x, where end stops at the x, and values that fit long long
    // but not int, such as 3000000000, which the cast below would alter.
    if (end != begin + text.size() || value < std::numeric_limits<int>::min() ||
        value > std::numeric_limits<int>::max()) {
        throw std::invalid_argument("需要整数 / expected integer");
    }
    return static_cast<int>(value);
}

int ranged(const std::string& text, int low, int high) {
    const int value = integer(text);
    if (value < low || value > high) {
        throw std::out_of_range("输入超出范围");
    }
    return value;
}

int angle_position(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double angle = std::strtod(begin, &end);
    if (end == begin) {
        throw std::invalid_argument("stod");
    }
    if (errno == ERANGE) {
        throw std::out_of_range("stod");
    }
    // Trailing text and an angle that mxk7_position answers with a negative value share the same
    // failure path.
    const int position = end == begin + text.size() ? mxk7_position(angle) : -1;
    if (position < 0) {
        throw std::invalid_argument("闭合角超出范围");
    }
    return position;
}

}  // namespace demo
