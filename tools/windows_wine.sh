#!/bin/sh
# Runs a Windows program of the cross build under Wine:
#   tools/windows_wine.sh PROGRAM.exe [ARGS...]
# The prefix is $WINEPREFIX when set, else a throwaway one in the build folder of
# PROGRAM (the folder holding CMakeCache.txt), created here on first use: 64-bit, no
# display, no Mono or Gecko installer. Wine's own messages stay off unless WINEDEBUG is
# set; overrides in WINEDLLOVERRIDES are kept, after ours. With MXK7_WINE_NPCAP naming a
# wpcap.dll, that file becomes the prefix's Npcap (system32\Npcap\wpcap.dll, where the
# library looks first) and is loaded before Wine's own (override wpcap=n,b), as with
# tests/windows/event_wpcap.cpp in the wire sessions. Plain sh on purpose: bash
# would warn on stderr about an LC_ALL that names a locale the host lacks, and tests
# set LC_ALL only to choose Wine's ANSI code page.
set -eu

if [ $# -eq 0 ]; then
    echo "usage: $0 PROGRAM.exe [ARGS...]" >&2
    exit 2
fi

if [ -z "${WINEPREFIX:-}" ]; then
    dir=$(cd "$(dirname "$1")" && pwd)
    while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do
        dir=$(dirname "$dir")
    done
    if [ "$dir" = / ]; then
        echo "$0: no build folder above $1; set WINEPREFIX" >&2
        exit 2
    fi
    WINEPREFIX="$dir/wineprefix"
fi
export WINEPREFIX
export WINEARCH=win64
export WINEDEBUG="${WINEDEBUG:--all}"
base_overrides="mscoree,mshtml="
export WINEDLLOVERRIDES="$base_overrides${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
# No X server is needed or wanted; a stray DISPLAY would make Wine try one.
unset DISPLAY WAYLAND_DISPLAY

# Several tests may start at once: one of them creates the prefix or starts its server,
# the others wait for it.
mkdir -p "$WINEPREFIX"
exec 9>"$WINEPREFIX.lock"
flock 9
if [ ! -f "$WINEPREFIX/.mxk7-ready" ]; then
    if ! LC_ALL=C WINEDLLOVERRIDES="$base_overrides" wineboot -i >"$WINEPREFIX.boot.log" 2>&1 9>&-; then
        echo "$0: wineboot failed, see $WINEPREFIX.boot.log" >&2
        exit 1
    fi
    wineserver -w 9>&-
    touch "$WINEPREFIX/.mxk7-ready"
fi
if [ -n "${MXK7_WINE_NPCAP:-}" ]; then
    npcap="$WINEPREFIX/drive_c/windows/system32/Npcap"
    mkdir -p "$npcap"
    # A new file in place of the old, never rewritten in place: a running program may
    # have the old one mapped.
    cp "$MXK7_WINE_NPCAP" "$npcap/wpcap.dll.new"
    mv -f "$npcap/wpcap.dll.new" "$npcap/wpcap.dll"
    WINEDLLOVERRIDES="$WINEDLLOVERRIDES;wpcap=n,b"
fi
# The server and Wine's background services outlive the program; started from the
# program, they would hold its stdout and stderr open, and whoever reads them to the end
# would wait for the server to quit. So they are started here, detached, and stay
# MXK7_WINE_LINGER seconds (default 15) after the last program ends, which also saves
# the start-up on every program. Exit status 2: a server is running already. Neither
# may inherit the lock.
if LC_ALL=C wineserver -p"${MXK7_WINE_LINGER:-15}" </dev/null >/dev/null 2>&1 9>&-; then
    LC_ALL=C wine cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&- || true
fi
exec 9>&-

exec wine "$@"
