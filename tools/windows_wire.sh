#!/usr/bin/env bash
# Runs a Windows program of the cross build on the wire, under Wine, against the gripper
# simulator (a native build) in a network namespace of its own:
#   tools/windows_wire.sh [SIM OPTIONS...] -- PROGRAM.exe [ARGS...]
# tools/sim_netns.sh makes the namespace, the veth pair and the simulator; inside it a
# fresh Wine prefix is booted, so its server (and so Wine's wpcap.dll) sees the
# namespace's interfaces, and it is shut down and removed before the namespace goes.
# PROGRAM gets MXK7_IFACE, the Linux name of the master end. The simulator's report is
# printed at the end. Exit status: PROGRAM's; 77 with the reason when the session cannot
# be made here (not root, no simulator).
#   MXK7_SIM  the simulator (default build-winhost/mxk7_slave_sim, else build/...)
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

if [[ "${1:-}" == "--in-namespace" ]]; then
    shift
    work=$(mktemp -d /tmp/mxk7_windows_wire.XXXXXX)
    export WINEPREFIX=$work/prefix
    "$here/tools/windows_wine.sh" "$@"
    status=$?
    # Nothing of Wine may outlive the session: the namespace goes with it.
    wineserver -k 2>/dev/null
    wineserver -w 2>/dev/null
    rm -rf "$work"
    exit "$status"
fi

if [[ $(id -u) -ne 0 ]]; then
    echo "windows_wire.sh: skipped: needs root (network namespace and veth pair)" >&2
    exit 77
fi
if [[ -z "${MXK7_SIM:-}" ]]; then
    for candidate in "$here/build-winhost/mxk7_slave_sim" "$here/build/mxk7_slave_sim"; do
        if [[ -x "$candidate" ]]; then
            MXK7_SIM=$candidate
            break
        fi
    done
fi
if [[ ! -x "${MXK7_SIM:-}" ]]; then
    echo "windows_wire.sh: skipped: no native mxk7_slave_sim (build it in build-winhost, or set MXK7_SIM)" >&2
    exit 77
fi

# A real gripper answers within microseconds. Under Wine every reply is handed over at
# the end of the 1 ms capture block that the request opened; a reply sent later than
# that waits for the next block, about 2000 µs after the request, and misses the
# master's 2000 µs read time-out. With two cores the master's busy-wait can delay the
# simulator that long, so the simulator runs at real-time priority where it may.
launcher_dir=$(mktemp -d /tmp/mxk7_windows_wire_sim.XXXXXX)
cat >"$launcher_dir/mxk7_slave_sim" <<LAUNCHER
#!/bin/sh
if chrt -f 10 true 2>/dev/null; then
    exec chrt -f 10 "$MXK7_SIM" "\$@"
fi
exec "$MXK7_SIM" "\$@"
LAUNCHER
chmod +x "$launcher_dir/mxk7_slave_sim"
export MXK7_SIM=$launcher_dir/mxk7_slave_sim

sim_args=()
while (($# > 0)) && [[ "$1" != "--" ]]; do
    sim_args+=("$1")
    shift
done
if (($# < 2)); then
    echo "usage: $0 [SIM OPTIONS...] -- PROGRAM.exe [ARGS...]" >&2
    exit 2
fi
shift

report=$(mktemp /tmp/mxk7_windows_wire_report.XXXXXX)
MXK7_SIM_REPORT=$report "$here/tools/sim_netns.sh" "${sim_args[@]}" -- \
    "$here/tools/windows_wire.sh" --in-namespace "$@"
status=$?
if [[ -s "$report" ]]; then
    echo "--- simulator report"
    cat "$report"
    # The cycle as the gripper saw it: 10 ms on Windows too, not the 15.6 ms system tick.
    sed -n 's/^period_us_\(mean\|p50\|p99\)=//p' "$report" | paste -sd' ' |
        awk -v cycles="$(sed -n 's/^cycles=//p' "$report")" \
            'NF == 3 { printf "--- cycle period at the simulator: mean %s us, p50 %s us, p99 %s us over %s cycles\n", $1, $2, $3, cycles }'
fi
rm -rf "$report" "$launcher_dir"
exit "$status"
