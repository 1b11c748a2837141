// A network namespace of the process's own, made by root directly or, for any other user,
// inside an unprivileged user namespace in which that user is root.
#pragma once

#include <string>

namespace simrunner {

// Moves the calling process into a new network namespace with lo up. The process must be
// single-threaded (a user namespace demands it). Returns "" or why it could not, with
// what to enable where the system forbids user namespaces.
std::string enter_own_network_namespace();

// Tries the whole way once, namespace and a veth pair, in a throw-away child process:
// "" when it works here, else the reason. Cached; call it first while single-threaded.
const std::string& network_namespace_unavailable();

}  // namespace simrunner
