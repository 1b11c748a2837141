#!/usr/bin/env bash
# Sets everything up and runs the whole test suite.
#
# Stages (all by default; pick some with MXK7_STAGES="native asan"; MXK7_JOBS caps the
# parallel jobs, default all cores):
#   native   release build with debug info: every test (integration tests need root
#            and skip with a reason without it), the package tests among them: install
#            tree, the Debian packages (lintian; installed into a throw-away copy of
#            the system), CMake, pkg-config and Python consumers
#   asan     ASan+UBSan build: every test but the long soak run
#   tsan     TSan build: every test but the long soak run
#   fuzz     libFuzzer targets (clang, ASan+UBSan), each for a bounded time
#   windows  MinGW-w64 cross build, tests under Wine, the zip with a MinGW consumer
# Unit tests run in parallel; tests that use the wire run one at a time, because they
# judge 10 ms cycles and lost-frame counts on a CI machine of two cores that the master
# shares with the simulator.
# Each stage states every option it relies on when it configures, since its folder may
# have been configured otherwise before (tools/demo.sh configures build/ without benchmarks),
# and a stage that finds no test fails rather than passing on nothing. Each stage reports
# its wall time, and a table of them ends the run.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build_folders.sh"
stages=${MXK7_STAGES:-"native asan tsan fuzz windows"}
jobs=${MXK7_JOBS:-$(nproc)}

"$mxk7_root/tools/setup.sh" --full

# What every native configuration relies on; a stage adds or overrides its own.
common_options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DMXK7_BUILD_TESTS=ON -DMXK7_BUILD_BENCH=OFF
                -DMXK7_BUILD_FUZZ=OFF -DMXK7_SANITIZE=)

configure_and_build() {  # folder, extra cmake arguments...
    local dir=$1
    shift
    cmake -S "$mxk7_root" -B "$dir" -G Ninja "${common_options[@]}" "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
}

run_ctest() {  # folder, extra ctest arguments...
    local dir=$1
    shift
    ctest --test-dir "$dir" --output-on-failure --no-tests=error "$@"
}

failed=()
times=()
stage() {  # name, function
    echo "=== stage $1 ==="
    local started=$SECONDS result=passed
    if ! "$2"; then
        result=FAILED
        failed+=("$1")
    fi
    local took=$((SECONDS - started))
    echo "=== stage $1: $result in $took s ==="
    times+=("$(printf '%-8s %-7s %6d s' "$1" "$result" "$took")")
}

native() {
    configure_and_build "$build_native" -DMXK7_BUILD_BENCH=ON
    run_ctest "$build_native" -L unit -j "$jobs" &&
        run_ctest "$build_native" -LE unit
}

asan() {
    configure_and_build "$mxk7_root/build-asan" -DMXK7_SANITIZE=address
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        run_ctest "$mxk7_root/build-asan" -L unit -j "$jobs" &&
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
            run_ctest "$mxk7_root/build-asan" -LE "unit|soak"
}

tsan() {
    configure_and_build "$mxk7_root/build-tsan" -DMXK7_SANITIZE=thread
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        run_ctest "$mxk7_root/build-tsan" -L unit -j "$jobs" &&
        TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
            run_ctest "$mxk7_root/build-tsan" -LE "unit|soak"
}

fuzz() {
    cmake -S "$mxk7_root" -B "$mxk7_root/build-fuzz" -G Ninja "${common_options[@]}" \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DMXK7_BUILD_FUZZ=ON \
        -DMXK7_SANITIZE=address >/dev/null
    cmake --build "$mxk7_root/build-fuzz" -j "$jobs" --target master_receive_fuzz
    run_ctest "$mxk7_root/build-fuzz" -L fuzz
}

windows() {
    "$mxk7_root/tools/windows_test.sh"
}

for s in $stages; do
    stage "$s" "$s"
done

echo "=== wall time per stage ==="
printf '%s\n' "${times[@]}"
printf '%-16s %6d s (set-up included)\n' "total" "$SECONDS"

if ((${#failed[@]})); then
    echo "FAILED stages: ${failed[*]}"
    exit 1
fi
echo "All stages passed: $stages"
