#!/usr/bin/env bash
# A Python program of an ordinary user that drives a gripper (the simulator over veth), as
# the Linux guide shows, without widening the system's interpreter:
#   - the system's /usr/bin/python3 has no rights: the open fails, and its advice names a
#     copy of the interpreter, never setcap on the shared one;
#   - a virtual environment's own copy of the interpreter with the capabilities grips;
#   - the system's interpreter started by root with the capabilities as ambient ones grips.
#   python_capture_rights.sh SITE EXAMPLES SIM_NETNS
set -euo pipefail
. "$(dirname "$0")/lib.sh"
site=$1 examples=$2 sim_netns=$3

[[ $(id -u) -eq 0 ]] || skip "needs root (setcap, a network namespace, another user)"
command -v setcap >/dev/null || skip "setcap is not installed (libcap2-bin)"
id nobody >/dev/null 2>&1 || skip "no user 'nobody' to run the program as"
why=$("$sim_netns" -- true 2>&1) || { (($? != 77)) || skip "$why"; }

work=$(mktemp -d /tmp/mxk7_python_rights.XXXXXX)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 -m venv --copies --without-pip --system-site-packages "$work/venv"
[[ ! -L $work/venv/bin/python3 ]] || fail "the virtual environment's python3 is a link"
setcap cap_net_raw,cap_net_admin=eip "$work/venv/bin/python3"
cp "$examples/grip.py" "$work/grip.py"
chmod -R a+rX "$work"
chmod 755 "$work"

as_user="setpriv --reuid=nobody --regid=$(id -g nobody) --clear-groups"
ambient="--inh-caps=+net_raw,+net_admin --ambient-caps=+net_raw,+net_admin"
grip="env PYTHONPATH=$site MXK7_PROGRESS=0"
# shellcheck disable=SC2016  # $MXK7_IFACE is the namespace's, expanded inside it
out=$("$sim_netns" -- sh -c '
    '"$as_user $grip"' /usr/bin/python3 -B '"$work"'/grip.py "$MXK7_IFACE" 2>&1
    echo "system: $?"
    '"$as_user $grip $work"'/venv/bin/python3 -B '"$work"'/grip.py "$MXK7_IFACE" 2>&1
    echo "copy: $?"
    '"$as_user $ambient $grip"' /usr/bin/python3 -B '"$work"'/grip.py "$MXK7_IFACE" 2>&1
    echo "ambient: $?"' 2>&1)

expect_line "$out" "system: 1"
grep -q "You don't have permission" <<<"$out" || fail "no permission failure: $out"
grep -q "a copy of the interpreter" <<<"$out" || fail "no advice on a copy: $out"
! grep -q "setcap cap_net_raw,cap_net_admin=eip /usr/" <<<"$out" ||
    fail "the advice widens a shared program: $out"
expect_line "$out" "copy: 0"
expect_line "$out" "ambient: 0"
[[ $(grep -c '^not holding a part$' <<<"$out") -eq 2 ]] || fail "two grips expected: $out"
echo "capture rights for Python: refused on the system's interpreter (advice: a copy), \
granted to a copy of it and to one run"
