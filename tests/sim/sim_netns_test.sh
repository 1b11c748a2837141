#!/usr/bin/env bash
# tools/sim_netns.sh as its users call it: usage: sim_netns_test.sh SCRIPT SIMULATOR
set -u
script=$1
export MXK7_SIM=$2

if [[ $(id -u) -ne 0 ]]; then
    echo "skipped: needs root (network namespace and veth pair)"
    exit 77
fi
failures=0
check() {  # check NAME EXPECTED ACTUAL
    if [[ "$2" != "$3" ]]; then
        echo "FAIL: $1: expected '$2', got '$3'"
        failures=$((failures + 1))
    fi
}

# The command sees its interface, the report path and the simulator; its status is ours.
"$script" -- sh -c 'ip link show "$MXK7_IFACE" >/dev/null && test -n "$MXK7_SIM_REPORT" &&
    kill -0 "$MXK7_SIM_PID" && exit 3'
check "exit status of the command" 3 $?

# A report asked for on the way in is there afterwards, with the options applied.
report=$(mktemp)
MXK7_SIM_REPORT=$report "$script" --slaves 2 -- true
check "exit status" 0 $?
check "report written" "al_status=0x0001" "$(grep '^al_status=' "$report")"
rm -f "$report"

# Nothing is left behind, also when the simulator does not come up.
before=$(ip netns list | wc -l)
"$script" --position 9999 -- true 2>/dev/null
check "simulator refusing its options" 125 $?
"$script" -- false
check "failing command" 1 $?
check "namespaces left behind" "$before" "$(ip netns list | wc -l)"

"$script" 2>/dev/null
check "usage" 2 $?

if ((failures > 0)); then
    exit 1
fi
echo "sim_netns.sh: all checks passed"
