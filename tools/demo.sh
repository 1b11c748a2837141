#!/usr/bin/env bash
# Sets everything up, builds, and runs mxk7_demo's menu on the simulated gripper.
# Extra arguments go to the demo (for example: tools/demo.sh read).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build_folders.sh"
"$mxk7_root/tools/setup.sh"
# build/ is shared with tools/test.sh's native stage, which states its own options again, and
# with the commands a user types by hand: it is configured with the tests wherever their
# tools are installed (tools/setup.sh --full), so that ctest --test-dir build finds them.
# Only the demo is built.
tests=OFF
if dpkg-query -W -f='${Status}' libgtest-dev 2>/dev/null | grep -q "install ok installed"; then
    tests=ON
fi
cmake -S "$mxk7_root" -B "$build_native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMXK7_SANITIZE= \
    -DMXK7_BUILD_FUZZ=OFF -DMXK7_BUILD_TESTS=$tests -DMXK7_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_native" --target mxk7_demo
exec "$build_native/mxk7_demo" --dry-run "$@"
