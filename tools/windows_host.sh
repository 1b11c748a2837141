#!/bin/sh
# Runs a native (Linux) helper program of the host build for a test of the Windows
# build, such as the demo's test runner or the gripper simulator:
#   tools/windows_host.sh HELPER [ARGS...]
# Exits 77 (CTest's skip code in tests/windows) with the reason when the helper has not
# been built; tools/windows_test.sh builds the host helpers first.
if [ ! -x "$1" ]; then
    echo "skipped: native helper $1 not built (build it in the host build, see tools/windows_test.sh)" >&2
    exit 77
fi
exec "$@"
