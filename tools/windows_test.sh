#!/usr/bin/env bash
# Builds the Windows part (tools/windows_build.sh --tests) and runs its tests under Wine:
#   tools/windows_test.sh [CTEST ARGS...]
# ctest runs the windows label in build-win: the capture loader's failures, the PE
# tables, the other areas' hermetic test programs, the demo's program tests, and the
# wire tests (root: a network namespace with a veth pair and the native simulator; they
# skip with the reason otherwise). Wine prefixes are made in build-win on first use.
# Needs g++-mingw-w64-x86-64-posix, wine64 and wine (tools/setup.sh --full).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build_folders.sh"

"$mxk7_root/tools/windows_build.sh" --tests
# The wire test is RUN_SERIAL; the rest may share the cores. Finding no test is a failure.
ctest --test-dir "$build_win" -L windows --output-on-failure --no-tests=error -j "$(nproc)" "$@"
