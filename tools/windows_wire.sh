#!/usr/bin/env bash
# Runs a Windows program of the cross build on the wire, under Wine, against the gripper
# simulator (a native build) in a network namespace of its own:
#   tools/windows_wire.sh [SIM OPTIONS...] -- PROGRAM.exe [ARGS...]
# tools/sim_netns.sh makes the namespace, the veth pair and the simulator, and runs
# PROGRAM there through tools/windows_wine.sh in a fresh Wine prefix, which is booted
# inside the namespace so that its server (and so Wine's wpcap.dll) sees the namespace's
# interfaces. PROGRAM gets MXK7_IFACE, the Linux name of the master end. The simulator's
# report is printed at the end. Exit status: PROGRAM's; 77 with the reason when the
# session cannot be made here (no namespace, no simulator).
#   MXK7_SIM  the simulator (default: see tools/build_folders.sh)
#   MXK7_WIRE_FLOOD_RATE  when set, another protocol's broadcasts flood the master end at
#             this many frames/s while PROGRAM runs (build-winhost's mxk7_foreign_flood
#             on the simulator's end), as on an adapter shared with other traffic
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build_folders.sh"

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

if [[ ! -x "$simulator" ]]; then
    echo "windows_wire.sh: skipped: no native mxk7_slave_sim at $simulator (build it in build-winhost, or set MXK7_SIM)" >&2
    exit 77
fi

work=$(mktemp -d /tmp/mxk7_windows_wire.XXXXXX)
export WINEPREFIX=$work/prefix
# Nothing of Wine may outlive the session: its server lingers after the program, so it
# is stopped here (it is reached through the prefix, from any namespace).
cleanup() {
    wineserver -k 2>/dev/null
    wineserver -w 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

report=$work/report
program=("$mxk7_root/tools/windows_wine.sh" "$@")
if [[ -n "${MXK7_WIRE_FLOOD_RATE:-}" ]]; then
    flood=$build_host/mxk7_foreign_flood
    if [[ ! -x "$flood" ]]; then
        echo "windows_wire.sh: no mxk7_foreign_flood at $flood (tools/windows_build.sh --tests)" >&2
        exit 125
    fi
    # Inside the namespace: the flood on the simulator's end for as long as PROGRAM runs.
    program=(bash -c '"$1" --interface "$MXK7_SIM_IFACE" --rate "$2" >"$3" 2>&1 &
        flood_pid=$!
        shift 3
        "$@"
        status=$?
        kill -TERM "$flood_pid" 2>/dev/null
        wait "$flood_pid"
        exit "$status"' flood "$flood" "$MXK7_WIRE_FLOOD_RATE" "$work/flood" "${program[@]}")
fi
MXK7_SIM_REPORT=$report "$mxk7_root/tools/sim_netns.sh" "${sim_args[@]}" -- "${program[@]}"
status=$?
if [[ -s "$work/flood" ]]; then
    echo "--- foreign flood: $(tail -n 1 "$work/flood")"
fi
if [[ -s "$report" ]]; then
    echo "--- simulator report"
    cat "$report"
    # The cycle as the gripper saw it: 10 ms on Windows too, not the 15.6 ms system tick.
    sed -n 's/^period_us_\(mean\|p50\|p99\)=//p' "$report" | paste -sd' ' |
        awk -v cycles="$(sed -n 's/^cycles=//p' "$report")" \
            'NF == 3 { printf "--- cycle period at the simulator: mean %s us, p50 %s us, p99 %s us over %s cycles\n", $1, $2, $3, cycles }'
fi
exit "$status"
