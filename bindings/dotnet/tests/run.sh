#!/usr/bin/env bash
# Runs the C# binding's tests under mono (environment from bindings/dotnet/CMakeLists.txt:
# MXK7_MONO, MONO_PATH with Mxk7.dll, MXK7_SIM_NETNS and MXK7_SIM for the wire):
#   run.sh api TESTS_EXE              bad arguments and the simulated gripper
#   run.sh wire|wire-fault TESTS_EXE  the simulator over veth: a part in the jaw at 1500,
#                                     or a fault while the jaw moves
#   run.sh example GRIP_EXE           the C# guide's example on the simulated gripper (the
#                                     ctest docs.blocks checks that the guide shows it as it is)
#   run.sh example-wire GRIP_EXE      the example holding the part over veth
#   run.sh supervised-wire SUPERVISED_EXE  the supervised loop through a pulled cable
# Exit status 77 (skipped, with the reason) where no network namespace can be made.
set -uo pipefail
. "$(dirname "$0")/../../../tests/package/lib.sh"
mode=$1 program=$2

case $mode in
api)
    exec "$MXK7_MONO" --debug "$program" api
    ;;
wire)
    exec "$MXK7_SIM_NETNS" --obstacle 1500 -- "$MXK7_MONO" --debug "$program" wire
    ;;
wire-fault)
    exec "$MXK7_SIM_NETNS" --fault-during-motion 23 -- "$MXK7_MONO" --debug "$program" wire-fault
    ;;
example)
    out=$("$MXK7_MONO" "$program") || fail "Grip.exe failed: $out"
    [[ $out =~ ^"no part at 4095, load 0 per mille, after "[0-9]+" ms"$'\n'"not holding a part"$ ]] ||
        fail "Grip.exe on the simulated gripper printed: $out"
    echo "the C# guide's example: no part on the simulated gripper"
    ;;
example-wire)
    err=$(mktemp)
    out=$("$MXK7_SIM_NETNS" --obstacle 1500 -- sh -c '"$0" "$1" "$MXK7_IFACE"' \
        "$MXK7_MONO" "$program" 2>"$err")
    status=$? why=$(cat "$err")
    rm -f "$err"
    ((status != 77)) || skip "$why"
    ((status == 0)) || fail "Grip.exe over veth (status $status): $out $why"
    [[ $out =~ ^"holding at "([0-9]+)", load "[0-9]+" per mille, after "[0-9]+" ms"$'\n'"holding the part"$ ]] ||
        fail "Grip.exe over veth printed: $out"
    ((BASH_REMATCH[1] >= 1498 && BASH_REMATCH[1] <= 1502)) || fail "not on the part at 1500: $out"
    echo "the C# guide's example holds the part over veth: ${out%%$'\n'*}"
    ;;
supervised-wire)
    # The cable is pulled for a second after the first move, and put back.
    err=$(mktemp)
    out=$("$MXK7_SIM_NETNS" -- sh -c '
        log=$(mktemp)
        "$0" "$1" "$MXK7_IFACE" 6 >"$log" 2>&1 &
        loop=$!
        tries=0
        until grep -q "^move 1: " "$log" || [ $tries -ge 200 ]; do sleep 0.05; tries=$((tries + 1)); done
        ip link set "$MXK7_IFACE" down
        sleep 1
        ip link set "$MXK7_IFACE" up
        wait $loop
        status=$?
        cat "$log"
        rm -f "$log"
        exit $status' "$MXK7_MONO" "$program" 2>"$err")
    status=$? why=$(cat "$err")
    rm -f "$err"
    ((status != 77)) || skip "$why"
    ((status == 0)) || fail "Supervised.exe (status $status): $out $why"
    moves=$(grep '^move ' <<<"$out" | awk '{print $2, $3}' | xargs)
    [[ $moves == "1: arrived 2: arrived 3: arrived 4: arrived 5: arrived 6: arrived" ]] ||
        fail "the moves: $out"
    [[ $(grep -c '^connection lost: .*; close and reconnect$' <<<"$out") == 1 ]] ||
        fail "not one lost connection: $out"
    lost=$(grep -n '^connection lost: ' <<<"$out" | cut -d: -f1)
    back=$(grep -n '^reconnected$' <<<"$out" | cut -d: -f1)
    [[ -n $back ]] && ((back > lost)) || fail "no reconnect after the lost connection: $out"
    echo "the C# supervised loop reconnected after the pulled cable and made its 6 moves"
    ;;
*)
    fail "unknown mode $mode"
    ;;
esac
