#!/usr/bin/env bash
# The Debian package as CPack makes it: its control fields, and its files, unpacked with
# dpkg-deb -x, are exactly those of the install tree, under /usr.
#   deb.sh BUILD WORK VERSION INSTALL_PREFIX
set -euo pipefail
. "$(dirname "$0")/lib.sh"
build=$1 work=$2 version=$3 installed=$4

rm -rf "$work"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >/dev/null
deb=$work/mxk7_${version}_$(dpkg --print-architecture).deb
[[ -f $deb ]] || fail "no $deb"

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == mxk7 ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version: $(field Version)"
# The library loads libpcap at run time: recommended, since the simulated gripper runs
# without it. The C and C++ runtime come from the binaries.
[[ ",$(field Recommends),$(field Depends)," =~ [,\ ]libpcap0\.8[,\ ] ]] ||
    fail "neither Recommends nor Depends names libpcap0.8"
[[ $(field Depends) =~ libc6 && $(field Depends) =~ libstdc\+\+6 ]] ||
    fail "Depends: $(field Depends)"

dpkg-deb -x "$deb" "$work/root"
list() { (cd "$1" && find . -mindepth 1 | LC_ALL=C sort); }
if ! difference=$(diff <(list "$installed") <(list "$work/root/usr")); then
    fail "the package's /usr differs from the install tree:
$difference"
fi
[[ -z $(ls -A "$work/root" | grep -vx usr) ]] || fail "files outside /usr: $(ls -A "$work/root")"
echo "$deb: fields and files as expected"
