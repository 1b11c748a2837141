#!/usr/bin/env bash
# mxk7-sim as an ordinary user: the demo reads the simulated gripper's identity over the
# private veth pair, and where user namespaces are forbidden the program says so and what
# to enable.   usage: mxk7_sim_test.sh MXK7_SIM_PROGRAM DEMO
set -u
tool=$1 demo=$2

skip() {
    echo "skipped: $1"
    exit 77
}
fail() {
    echo "FAIL: $1"
    exit 1
}

# Root runs the checks as nobody; anyone else is an ordinary user already.
as_user=()
if [[ $(id -u) -eq 0 ]]; then
    id nobody >/dev/null 2>&1 || skip "no user 'nobody' to run mxk7-sim as"
    as_user=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
    "${as_user[@]}" test -x "$tool" -a -x "$demo" || skip "nobody cannot reach the build folder"
fi
cd /

out=$("${as_user[@]}" env MXK7_PROGRESS=0 "$tool" -- sh -c 'exec "$1" --adapter "$MXK7_IFACE" info' \
    sh "$demo" 2>&1)
status=$?
((status != 77)) || skip "$out"
((status == 0)) || fail "mxk7-sim with the demo ended with $status: $out"
grep -qx "SN=K7-000123" <<<"$out" || fail "no serial number in the demo's output: $out"

# Forbidden: a user namespace of the test's own that allows no further ones, and no
# capabilities, as an ordinary user on a system that forbids them.
# shellcheck disable=SC2016  # expanded by the inner shell
forbid='echo 0 >/proc/sys/user/max_user_namespaces || exit 99
exec setpriv --bounding-set=-all --inh-caps=-all "$@"'
out=$("${as_user[@]}" unshare --user --map-root-user sh -c "$forbid" sh "$tool" -- true 2>&1)
status=$?
((status != 99)) || skip "cannot limit user namespaces for the check: $out"
((status == 77)) || fail "mxk7-sim without user namespaces ended with $status: $out"
for word in "cannot make a user namespace" user.max_user_namespaces "or run as root"; do
    grep -qF "$word" <<<"$out" || fail "the message does not say '$word': $out"
done
echo "mxk7-sim as an ordinary user: the demo read the gripper; the forbidden case says why"
