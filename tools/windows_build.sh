#!/usr/bin/env bash
# Builds the Windows deliverables and everything their tests need:
#   tools/windows_build.sh [--tests]
#   build-win/      cross build (MinGW-w64): mxk7.dll, mxk7_demo.exe, the benchmark, the
#                   C# binding Mxk7.dll, the zip (mxk7-<version>-win64.zip), the NuGet
#                   package (Mxk7.<version>.nupkg), and with --tests the test programs of
#                   the windows label
#   build-winhost/  native helpers the Windows tests run beside Wine: mxk7_slave_sim and
#                   its runner mxk7-sim, the foreign-traffic flood, the demo's test runner,
#                   the Linux build of the benchmark (only with --tests)
# BUILD_WIN / BUILD_WINHOST choose other folders (tools/build_folders.sh).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build_folders.sh"

with_tests=OFF
if [[ "${1:-}" == "--tests" ]]; then
    with_tests=ON
fi

# Every option the folders rely on is stated: they may have been configured otherwise.
cmake -S "$mxk7_root" -B "$build_win" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$mxk7_root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMXK7_SANITIZE= -DMXK7_BUILD_FUZZ=OFF \
    -DMXK7_BUILD_TESTS=$with_tests -DMXK7_BUILD_BENCH=ON \
    -DMXK7_HOST_BUILD="$build_host" >/dev/null
targets=(mxk7 mxk7_msvc_import_library mxk7_demo bench_windows_round_trip mxk7_dotnet mxk7_nuget)
if [[ $with_tests == ON ]]; then
    targets+=(windows_tests)
fi
cmake --build "$build_win" --target "${targets[@]}"
# The zip for Windows users, from the install rules: build-win/mxk7-<version>-win64.zip.
cpack --config "$build_win/CPackConfig.cmake" -G ZIP -B "$build_win" >/dev/null

if [[ $with_tests == ON ]]; then
    cmake -S "$mxk7_root" -B "$build_host" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DMXK7_SANITIZE= -DMXK7_BUILD_FUZZ=OFF -DMXK7_BUILD_TESTS=ON -DMXK7_BUILD_BENCH=ON >/dev/null
    cmake --build "$build_host" --target mxk7_slave_sim mxk7-sim mxk7_foreign_flood \
        demo_program_tests bench_windows_round_trip
fi
