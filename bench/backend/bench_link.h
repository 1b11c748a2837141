// The start every backend benchmark shares: a private network namespace of its own (root
// or an unprivileged user namespace), in which it then makes its links to the simulator.
#pragma once

#include <cstdio>
#include <string>

#include "sim_link.h"

namespace benchlink {

// True once inside a private network namespace. Otherwise prints why and sets `status`
// to what the program ends with: 0 on a machine that cannot run it, 1 when entering failed.
inline bool enter_private_link(const char* program, int& status) {
    const std::string why = simtest::integration_skip_reason();
    if (!why.empty()) {
        std::printf("%s needs a network namespace with veth pairs: %s\n", program, why.c_str());
        status = 0;
        return false;
    }
    std::string netns_error;
    if (!simtest::enter_private_netns(&netns_error)) {
        std::fprintf(stderr, "cannot enter a private network namespace: %s\n", netns_error.c_str());
        status = 1;
        return false;
    }
    return true;
}

}  // namespace benchlink
