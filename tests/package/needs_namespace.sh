#!/usr/bin/env bash
# Runs a command that needs the simulator's private network namespace, or skips visibly
# (exit status 77, with tools/sim_netns.sh's reason) where none can be made here; for test
# runners such as pytest, which pass when every test skips.
#   needs_namespace.sh COMMAND [ARGS...]      (MXK7_SIM_NETNS names tools/sim_netns.sh)
. "$(dirname "$0")/lib.sh"
why=$("$MXK7_SIM_NETNS" -- true 2>&1)
(($? != 77)) || skip "$why"
exec "$@"
