#!/usr/bin/env bash
# Runs a command against the simulated gripper in a network namespace of its own:
#   tools/sim_netns.sh [SIM OPTIONS...] -- COMMAND [ARGS...]
# Creates a fresh namespace with a veth pair, starts mxk7_slave_sim on one end, runs
# COMMAND inside the namespace with MXK7_IFACE=<master end>, MXK7_SIM_IFACE=<the
# simulator's end>, MXK7_SIM_REPORT=<report
# file> and MXK7_SIM_PID in its environment, stops the simulator (which writes the
# report) and tears everything down, also on failure. Exit status: COMMAND's; 77 when
# not root or namespaces are not available; 125 when the simulator does not come up.
# The simulator is $MXK7_SIM, else the one tools/build_folders.sh names. The report stays
# at $MXK7_SIM_REPORT when that is set on the way in; otherwise it is removed at the end.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build_folders.sh"

usage() {
    echo "usage: $0 [SIM OPTIONS...] -- COMMAND [ARGS...]" >&2
    exit 2
}

sim_args=()
while (($# > 0)) && [[ "$1" != "--" ]]; do
    sim_args+=("$1")
    shift
done
(($# >= 2)) || usage
shift

if [[ $(id -u) -ne 0 ]]; then
    echo "sim_netns.sh: skipped: needs root (network namespace and veth pair)" >&2
    exit 77
fi
if ! command -v ip >/dev/null 2>&1; then
    echo "sim_netns.sh: skipped: iproute2 (ip) is not installed" >&2
    exit 77
fi

if [[ ! -x "$simulator" ]]; then
    echo "sim_netns.sh: simulator not found: $simulator (set MXK7_SIM)" >&2
    exit 125
fi

ns="mxk7-$$-$RANDOM"
work=$(mktemp -d /tmp/mxk7_sim_netns.XXXXXX)
keep_report=${MXK7_SIM_REPORT:-}
report=${keep_report:-$work/report}
log=$work/sim.log
sim_pid=""

stop_sim() {
    [[ -n "$sim_pid" ]] || return 0
    kill -TERM "$sim_pid" 2>/dev/null
    for _ in $(seq 100); do
        kill -0 "$sim_pid" 2>/dev/null || break
        sleep 0.05
    done
    kill -KILL "$sim_pid" 2>/dev/null
    wait "$sim_pid" 2>/dev/null
    sim_pid=""
}

cleanup() {
    stop_sim
    ip netns del "$ns" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if ! ip netns add "$ns" 2>"$log"; then
    echo "sim_netns.sh: skipped: cannot create a network namespace: $(cat "$log")" >&2
    exit 77
fi
in_ns=(ip netns exec "$ns")
"${in_ns[@]}" ip link set lo up
if ! "${in_ns[@]}" ip link add mxk7m type veth peer name mxk7s 2>"$log"; then
    echo "sim_netns.sh: skipped: cannot create a veth pair: $(cat "$log")" >&2
    exit 77
fi
for end in mxk7m mxk7s; do
    # No IPv6 chatter on the link: only EtherCAT frames.
    "${in_ns[@]}" sh -c "echo 1 > /proc/sys/net/ipv6/conf/$end/disable_ipv6" 2>/dev/null
    "${in_ns[@]}" ip link set "$end" up
done

# The master waits at most 2 ms for each reply; real-time priority keeps a loaded machine
# from delaying the simulator past that (it blocks in poll, so it costs nothing). Under
# Wine it matters most: a reply is handed over at the end of the 1 ms capture block the
# request opened, and one sent later waits for the next block, about 2000 µs after the
# request, so a master's busy-wait on a two-core machine must not hold the simulator off.
realtime=()
if chrt -f 10 true 2>/dev/null; then
    realtime=(chrt -f 10)
fi
"${in_ns[@]}" "${realtime[@]}" "$simulator" --interface mxk7s --report "$report" "${sim_args[@]}" >"$log" 2>&1 &
sim_pid=$!
ready=0
for _ in $(seq 200); do
    if grep -q "mxk7_slave_sim ready" "$log"; then
        ready=1
        break
    fi
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.05
done
if ((ready == 0)); then
    echo "sim_netns.sh: the simulator did not come up:" >&2
    cat "$log" >&2
    exit 125
fi

"${in_ns[@]}" env MXK7_IFACE=mxk7m MXK7_SIM_IFACE=mxk7s MXK7_SIM_REPORT="$report" MXK7_SIM_PID="$sim_pid" "$@"
status=$?
stop_sim
exit "$status"
