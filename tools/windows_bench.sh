#!/usr/bin/env bash
# The datagram round trip of the Linux build and of the Windows build under Wine, one
# after the other on a fresh veth pair against the simulator, and the CPU time of the
# Windows build's cycle thread:
#   tools/windows_bench.sh [--count N] [--cycle-seconds S]
# The Windows build runs three times: on Wine's own wpcap.dll, which has no capture event
# (the receive wait spins), and on the event stand-in (tests/windows/event_wpcap.cpp)
# with an event signalled while a frame waits (the wait sleeps) and with one that stays
# signalled (the wait spins after its first wake).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build_folders.sh"

"$mxk7_root/tools/windows_build.sh" --tests >/dev/null
"$mxk7_root/tools/sim_netns.sh" -- "$build_host/bench_windows_round_trip" "$@"
for event in none frames stuck; do
    if [[ $event == none ]]; then
        session=(env -u MXK7_WINE_NPCAP -u MXK7_STANDIN_EVENT)
    else
        session=(env MXK7_WINE_NPCAP="$build_win/standin/event/wpcap.dll" MXK7_STANDIN_EVENT=$event)
    fi
    "${session[@]}" "$mxk7_root/tools/windows_wire.sh" -- \
        "$build_win/bench_windows_round_trip.exe" "$@" | grep -E '^(round_trip|time_out|cycle_cpu) '
done
