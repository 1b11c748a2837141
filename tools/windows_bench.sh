#!/usr/bin/env bash
# The datagram round trip of the Linux build and of the Windows build under Wine, one
# after the other on a fresh veth pair against the simulator:
#   tools/windows_bench.sh [--count N]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build_folders.sh"

"$mxk7_root/tools/windows_build.sh" --tests >/dev/null
"$mxk7_root/tools/sim_netns.sh" -- "$build_host/bench_windows_round_trip" "$@"
"$mxk7_root/tools/windows_wire.sh" -- "$build_win/bench_windows_round_trip.exe" "$@" |
    grep '^round_trip '
