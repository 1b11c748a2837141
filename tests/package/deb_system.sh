#!/usr/bin/env bash
# The Debian packages installed with dpkg --root into a throw-away copy of this system (an
# overlay over /, written into a private tmpfs, in a mount namespace of its own) and used
# there as a Debian user would, with no paths or variables of ours: the programs and their
# manual pages, the shipped examples built with CMake and with pkg-config, the Python
# package with its byte code. Then purged: nothing of them may stay behind.
#   deb_system.sh PACKAGES VERSION
set -euo pipefail
. "$(dirname "$0")/lib.sh"
[[ $(id -u) -eq 0 ]] || skip "needs root (a private mount namespace, an overlay over /, chroot)"
packages=$(realpath "$1") version=$2
if [[ ${MXK7_DEB_SYSTEM_INSIDE:-} != 1 ]]; then
    unshare --mount --propagation private true 2>/dev/null || skip "no private mount namespace"
    exec env MXK7_DEB_SYSTEM_INSIDE=1 unshare --mount --propagation private bash "$0" "$@"
fi

# From here on, in the private mount namespace: nothing mounted here is seen outside.
work=$(mktemp -d /tmp/mxk7_deb_system.XXXXXX)
# Never rm -r here: the throw-away root holds the real /dev. Unmounted, the folder is empty.
trap 'umount -R "$work" 2>/dev/null; rmdir "$work" 2>/dev/null || true' EXIT
mount -t tmpfs tmpfs "$work"
mkdir "$work"/{upper,overlay-work,root}
mount -t overlay overlay -o "lowerdir=/,upperdir=$work/upper,workdir=$work/overlay-work" \
    "$work/root" 2>/dev/null || skip "cannot mount an overlay over /"
root=$work/root
mount --rbind /dev "$root/dev"
mount -t proc proc "$root/proc"
mkdir -p "$root/tmp/debs"
cp "$packages"/*.deb "$root/tmp/debs/"
inside() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

out=$(dpkg --root="$root" --install "$root"/tmp/debs/*.deb 2>&1) || fail "dpkg --install: $out"
names=(libmxk7-1 libmxk7-dev python3-mxk7 mxk7-tools)
for p in "${names[@]}"; do
    status=$(inside dpkg-query -W -f='${Status} ${Version}' "$p")
    [[ $status == "install ok installed $version" ]] || fail "$p: $status"
done
# The trigger ran ldconfig: the loader knows the library by its name.
# grep reads finished output: under pipefail, a grep -q that stops early at a match could
# fail the pipeline through its writer's broken pipe.
grep -qE "libmxk7\.so\.1 .*=> (/usr)?/lib/.*/libmxk7\.so\.1$" <<<"$(inside ldconfig -p)" ||
    fail "libmxk7.so.1 is not in the loader's cache"

expect_line "$(inside mxk7_demo --dry-run info)" "SN=SIM-0001"
# The installed mxk7-sim finds the installed simulator, and the demo reads the simulated
# gripper's serial number over the veth pair.
# shellcheck disable=SC2016  # expanded by the inner shell
expect_line "$(inside mxk7-sim -- sh -c 'mxk7_demo --adapter "$MXK7_IFACE" info')" "SN=K7-000123"
grep -q "^usage: mxk7_slave_sim" <<<"$(inside mxk7_slave_sim --help)" || fail "mxk7_slave_sim --help"
grep -q "^usage: mxk7-sim" <<<"$(inside mxk7-sim --help)" || fail "mxk7-sim --help"
for page in mxk7_demo mxk7_slave_sim mxk7-sim; do
    [[ $(inside man -w "$page") == "/usr/share/man/man1/$page.1.gz" ]] || fail "no manual page $page"
done

# The examples as the packages ship them, against /usr alone.
inside sh -ec 'cp -r /usr/share/doc/libmxk7-dev/examples /tmp/c
cmake -S /tmp/c -B /tmp/c/build -G Ninja >/dev/null
cmake --build /tmp/c/build >/dev/null
cc -Wall -Wextra -Werror -o /tmp/c/gripper-pc /tmp/c/gripper.c $(pkg-config --cflags --libs mxk7)'
[[ $(sed -n 's/^mxk7_DIR:PATH=//p' "$root/tmp/c/build/CMakeCache.txt") == /usr/lib/*/cmake/mxk7 ]] ||
    fail "find_package found mxk7 elsewhere: $(grep mxk7_DIR "$root/tmp/c/build/CMakeCache.txt")"
expect_c_example "$(inside /tmp/c/build/gripper)" "$version"
expect_c_example "$(inside /tmp/c/gripper-pc)" "$version"

site=/usr/lib/python3/dist-packages/mxk7
compiled=$(cd "$root$site" && ls __pycache__/*.pyc 2>/dev/null | wc -l)
sources=$(cd "$root$site" && ls -- *.py | wc -l)
((compiled >= sources)) || fail "$compiled byte code files for $sources modules after installation"
out=$(inside python3 /usr/share/doc/python3-mxk7/examples/gripper.py)
expect_line "$out" "mxk7 $version, gripper SIM-0001, software MX-K7-SIM_V1.0"
expect_line "$out" "position 2047 (18.62 degrees)"

listed=$(for p in "${names[@]}"; do inside dpkg-query -L "$p"; done | sort -u)
out=$(dpkg --root="$root" --purge "${names[@]}" 2>&1) || fail "dpkg --purge: $out"
left=()
while read -r path; do
    [[ -z $path || -d $root$path ]] || [[ ! -e $root$path && ! -L $root$path ]] || left+=("$path")
done <<<"$listed"
((${#left[@]} == 0)) || fail "left behind after the purge: ${left[*]}"
[[ ! -e $root$site ]] || fail "left behind after the purge: $site ($(ls -A "$root$site"))"
! grep -q libmxk7 <<<"$(inside ldconfig -p)" || fail "libmxk7 is still in the loader's cache"
echo "Debian packages $version: installed, used as on Debian, and purged without a trace"
