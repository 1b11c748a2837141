#!/usr/bin/env bash
# The datagram round trip of the Linux build and of the Windows build under Wine, one
# after the other on a fresh veth pair against the simulator (needs root):
#   tools/windows_bench.sh [--count N]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_win=${BUILD_WIN:-$root/build-win}
build_host=${BUILD_WINHOST:-$root/build-winhost}

"$root/tools/windows_build.sh" --tests >/dev/null
export MXK7_SIM=$build_host/mxk7_slave_sim
"$root/tools/sim_netns.sh" -- "$build_host/bench_windows_round_trip" "$@"
"$root/tools/windows_wire.sh" -- "$build_win/bench_windows_round_trip.exe" "$@" |
    grep '^round_trip '
