#!/usr/bin/env bash
# Runs a command against the simulated gripper in a network namespace of its own:
#   tools/sim_netns.sh [SIM OPTIONS...] -- COMMAND [ARGS...]
# The build's mxk7-sim does the work (see its man page, sim/mxk7-sim.1): a veth pair in a
# fresh namespace, as root or through an unprivileged user namespace, the simulator on one
# end, COMMAND with MXK7_IFACE=<master end>, MXK7_SIM_IFACE=<the simulator's end>,
# MXK7_SIM_REPORT=<report file> and MXK7_SIM_PID in its environment; everything goes with
# the namespace when it ends. Exit status: COMMAND's; 77 when no namespace can be made
# here; 125 when the simulator does not come up. The simulator is $MXK7_SIM, else the one
# tools/build_folders.sh names; mxk7-sim is the one built beside it.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build_folders.sh"

runner=$(dirname "$simulator")/mxk7-sim
if [[ ! -x "$runner" ]]; then
    echo "sim_netns.sh: mxk7-sim not found beside the simulator: $runner (set MXK7_SIM)" >&2
    exit 125
fi
MXK7_SIM=$simulator exec "$runner" "$@"
