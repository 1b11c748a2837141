#!/usr/bin/env bash
# tools/sim_netns.sh as its users call it: usage: sim_netns_test.sh SCRIPT SIMULATOR
set -u
script=$1
export MXK7_SIM=$2

failures=0
check() {  # check NAME EXPECTED ACTUAL
    if [[ "$2" != "$3" ]]; then
        echo "FAIL: $1: expected '$2', got '$3'"
        failures=$((failures + 1))
    fi
}

# The command sees its interface, the report path and the simulator; its status is ours.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$script" -- sh -c 'ip link show "$MXK7_IFACE" >/dev/null && test -n "$MXK7_SIM_REPORT" &&
    kill -0 "$MXK7_SIM_PID" && echo "$MXK7_SIM_PID" >"$1" && exit 3' sh "$work/pid" 2>"$work/err"
status=$?
if ((status == 77)); then
    echo "skipped: $(cat "$work/err")"
    exit 77
fi
check "exit status of the command" 3 "$status"
# The simulator went with the run (its number may be reused, so ask for its name too).
sim_pid=$(cat "$work/pid" 2>/dev/null)
[[ -n "$sim_pid" ]] && ps -p "$sim_pid" -o comm= 2>/dev/null | grep -q mxk7_slave_sim &&
    check "simulator left running" "gone" "running"

# A report asked for on the way in is there afterwards, with the options applied.
MXK7_SIM_REPORT=$work/report "$script" --slaves 2 -- true
check "exit status" 0 $?
check "report written" "al_status=0x0001" "$(grep '^al_status=' "$work/report")"

# The simulator refusing its options and a failing command both end as they should.
"$script" --position 9999 -- true 2>/dev/null
check "simulator refusing its options" 125 $?
"$script" -- false
check "failing command" 1 $?
"$script" -- sh -c 'kill -TERM $$'
check "command ended by a signal" 143 $?

"$script" 2>/dev/null
check "usage" 2 $?

if ((failures > 0)); then
    exit 1
fi
echo "sim_netns.sh: all checks passed"
