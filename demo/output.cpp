/*
 * Turns the lasting error state of std::cout into an exception.
 */
#include "output.h"

#include <iostream>

namespace demo {

OutputFailed::OutputFailed() : std::runtime_error("无法写入标准输出") {}

void flush_output() {
    if (!std::cout.flush()) {
        throw OutputFailed();
    }
}

}  // namespace demo
