#!/usr/bin/env bash
# The installed demo with file capabilities, as the Linux guide's setcap step leaves it, run by
# an ordinary user: the loader is then in secure mode, ignores LD_LIBRARY_PATH and
# expands $ORIGIN only into trusted folders.
#   - a custom prefix: the relative run path is refused, and the program runs once the
#     prefix's library folder is registered with ldconfig (the building guide's advice);
#   - the Debian packages' files in /usr: the loader finds the library in its own folder,
#     a trusted one, and it just works.
# Both happen in a private mount namespace (a private ld.so.cache; the packages' /usr as
# an overlay), so the system stays untouched.
#   secure_mode.sh INSTALL_PREFIX DEB_ROOT LIBDIR
set -euo pipefail
. "$(dirname "$0")/lib.sh"
installed=$1 deb_root=$2 libdir=$3

[[ -x $installed/bin/mxk7_demo && -x $deb_root/usr/bin/mxk7_demo ]] ||
    fail "no installed demo in $installed or $deb_root/usr"
[[ $(id -u) -eq 0 ]] || skip "needs root (setcap, a private mount namespace, another user)"
command -v setcap >/dev/null || skip "setcap is not installed (libcap2-bin)"
id nobody >/dev/null 2>&1 || skip "no user 'nobody' to run the program as"
unshare --mount --propagation private true 2>/dev/null || skip "no private mount namespace"

work=$(mktemp -d /tmp/mxk7_secure_mode.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
as_user=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
capabilities=cap_net_raw,cap_net_admin=eip

# A custom prefix (a copy, so that the fixture's tree stays as installed).
cp -a "$installed" "$work/prefix"
chmod -R a+rX "$work/prefix"
demo=$work/prefix/bin/mxk7_demo
setcap "$capabilities" "$demo"
if out=$(env LD_LIBRARY_PATH="$work/prefix/$libdir" "${as_user[@]}" "$demo" --dry-run info 2>&1); then
    fail "the demo with capabilities ran from an unregistered prefix: no secure mode?
$out"
fi
grep -qF "libmxk7.so.1: cannot open shared object file" <<<"$out" ||
    fail "unexpected failure: $out"

printf '%s\n' "include /etc/ld.so.conf" "$work/prefix/$libdir" >"$work/ld.so.conf"
ldconfig -C "$work/ld.so.cache" -f "$work/ld.so.conf"
out=$(unshare --mount --propagation private sh -c \
    'mount --bind "$1" /etc/ld.so.cache && shift && exec "$@"' sh "$work/ld.so.cache" \
    "${as_user[@]}" "$demo" --dry-run info)
expect_line "$out" "SN=SIM-0001"

# The packages' files in /usr.
mkdir "$work/upper" "$work/overlay-work"
# shellcheck disable=SC2016  # expanded by the inner shell
inner='mount -t overlay overlay -o "lowerdir=$1/usr:/usr,upperdir=$2,workdir=$3" /usr || exit 77
shift 3
setcap "$1" /usr/bin/mxk7_demo && shift && exec "$@" /usr/bin/mxk7_demo --dry-run info'
status=0
out=$(unshare --mount --propagation private sh -c "$inner" sh "$deb_root" "$work/upper" \
    "$work/overlay-work" "$capabilities" "${as_user[@]}") || status=$?
((status != 77)) || skip "cannot mount an overlay over /usr"
((status == 0)) || fail "the packaged demo with capabilities failed ($status): $out"
expect_line "$out" "SN=SIM-0001"
echo "secure mode: refused from an unregistered prefix, runs registered and from /usr"
