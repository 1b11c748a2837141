// Grips a part and says whether it holds the right one, through the C++ interface.
//   grip_cpp             the simulated gripper: nothing between its fingers, so "no part"
//   grip_cpp ADAPTER     a physical MX-K7 at station 0 of that capture adapter
// The right part leaves the jaw at rest between raw 1400 and 1600.
#include <chrono>
#include <cstdio>
#include <exception>
#include <mxk7.hpp>

namespace {

const char* name(mxk7::cpp::grip_outcome outcome) {
    switch (outcome) {
        case mxk7::cpp::grip_outcome::holding:
            return "holding";
        case mxk7::cpp::grip_outcome::no_part:
            return "no part";
        case mxk7::cpp::grip_outcome::wrong_part:
            return "wrong part";
        default:
            return "stopped";
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace std::chrono_literals;
    try {
        mxk7::cpp::Gripper gripper({.adapter = argc > 1 ? argv[1] : ""});
        // Close fully at 50 % speed and 30 % torque; the verdict within 10 s.
        const mxk7::cpp::GripResult grip = gripper.grip(
            {.target = 4095, .speed = 500, .torque = 30, .part = {{1400, 1600}}, .timeout = 10s});
        std::printf("%s at %d, load %d per mille, after %lld ms\n", name(grip.outcome),
                    grip.position, grip.load, static_cast<long long>(grip.elapsed.count()));
        std::printf("%s\n", gripper.holding() ? "holding the part" : "not holding a part");
        return 0;  // the gripper closes as it goes out of scope
    } catch (const mxk7::cpp::OpenError& e) {
        std::fprintf(stderr, "open: %s\n", e.what());
    } catch (const mxk7::cpp::ConnectionLost& e) {
        std::fprintf(stderr, "connection lost: %s\n", e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    return 1;
}
