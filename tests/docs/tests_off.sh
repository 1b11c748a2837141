#!/usr/bin/env bash
# A build folder configured without the tests (as tools/demo.sh does where the test tools
# are missing, and the cache keeps it): ctest there fails, naming how to configure again,
# rather than finding no tests.
#   tests_off.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d /tmp/mxk7_tests_off.XXXXXX)
trap 'rm -rf "$work"' EXIT
cmake -S "$source_dir" -B "$work" -G Ninja -DMXK7_BUILD_TESTS=OFF -DMXK7_BUILD_BENCH=OFF \
    -DMXK7_BUILD_DOTNET=OFF >"$work.log" 2>&1 || { cat "$work.log"; rm -f "$work.log"; exit 1; }
rm -f "$work.log"
if out=$(ctest --test-dir "$work" --output-on-failure 2>&1); then
    echo "FAILED: ctest passed in a folder without tests:"
    echo "$out"
    exit 1
fi
grep -qF -- "-DMXK7_BUILD_TESTS=ON" <<<"$out" || { echo "FAILED: ctest said:"; echo "$out"; exit 1; }
echo "a folder without tests: ctest fails and says -DMXK7_BUILD_TESTS=ON"
