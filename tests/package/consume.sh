#!/usr/bin/env bash
# A program of a user's own against an installed tree (an install prefix, or the /usr of
# the unpacked Debian packages), taking one route as its user takes it; the examples that the guides
# show are the programs.
#   consume.sh cmake|pkg-config|python TREE LIBDIR PYTHONDIR VERSION EXAMPLES WORK
#   cmake       find_package(mxk7 1.0 REQUIRED) and mxk7::mxk7 (examples/CMakeLists.txt)
#   pkg-config  cc with pkg-config's flags and a run path to its libdir
#   python      the installed package imported with no environment at all
set -euo pipefail
. "$(dirname "$0")/lib.sh"
route=$1 tree=$2 libdir=$3 pythondir=$4 version=$5 examples=$6 work=$7
major=${version%%.*}
rm -rf "$work"
mkdir -p "$work"

uses_tree_library() {  # program
    expect_library "$1" "$tree/$libdir/libmxk7.so.$major"
}

case $route in
cmake)
    # Nothing but the tree may satisfy find_package: no package registries.
    options=(-G Ninja -DCMAKE_PREFIX_PATH="$tree" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
             -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
    cmake -S "$examples" -B "$work/build" "${options[@]}" >/dev/null
    found=$(sed -n 's/^mxk7_DIR:PATH=//p' "$work/build/CMakeCache.txt")
    [[ $(realpath "$found") == $(realpath "$tree/$libdir/cmake/mxk7") ]] ||
        fail "find_package found mxk7 in '$found'"
    cmake --build "$work/build" >/dev/null
    uses_tree_library "$work/build/gripper"
    expect_c_example "$("$work/build/gripper")" "$version"
    # The grip examples in C and C++: a grip on the simulated gripper, which has nothing in
    # its jaw; two_grippers needs an adapter, and says so.
    for program in grip grip_cpp; do
        uses_tree_library "$work/build/$program"
        out=$("$work/build/$program")
        [[ $out == "no part at 4095, load 0 per mille, after "*" ms"$'\n'"not holding a part" ]] ||
            fail "$program printed: $out"
    done
    uses_tree_library "$work/build/two_grippers"
    if out=$("$work/build/two_grippers" 2>&1); then
        fail "two_grippers ran without an adapter: $out"
    fi
    [[ $out == "usage: two_grippers ADAPTER [FIRST SECOND]" ]] || fail "two_grippers said: $out"

    # The version file: the same major version is compatible, another one is not.
    mkdir -p "$work/major"
    printf '%s\n' "cmake_minimum_required(VERSION 3.20)" "project(major LANGUAGES C)" \
        "find_package(mxk7 $((major + 1)).0 REQUIRED)" >"$work/major/CMakeLists.txt"
    if cmake -S "$work/major" -B "$work/major/build" "${options[@]}" >"$work/major.log" 2>&1; then
        fail "find_package(mxk7 $((major + 1)).0) accepted version $version"
    fi
    ;;
pkg-config)
    # PKG_CONFIG_LIBDIR replaces the system's folders, so only the tree's file is seen.
    export PKG_CONFIG_LIBDIR=$tree/$libdir/pkgconfig
    [[ $(pkg-config --modversion mxk7) == "$version" ]] ||
        fail "pkg-config --modversion mxk7: $(pkg-config --modversion mxk7)"
    # shellcheck disable=SC2046  # the flags are separate words
    cc -Wall -Wextra -Werror -o "$work/gripper" "$examples/gripper.c" \
        $(pkg-config --cflags --libs mxk7) -Wl,-rpath,"$(pkg-config --variable=libdir mxk7)"
    uses_tree_library "$work/gripper"
    expect_c_example "$("$work/gripper")" "$version"
    ;;
python)
    # No environment variable: the package finds the library installed beside it, or, in
    # the packages' /usr, asks the loader by name (LD_LIBRARY_PATH stands in for the
    # system's loader cache of an installed system). -B keeps the tree free of byte code.
    site=$tree/$pythondir
    library=$tree/$libdir/libmxk7.so.$major
    environment=()
    if grep -qE "^library(: .*)? = None$" "$site/mxk7/_config.py"; then
        library=libmxk7.so.$major
        environment=(LD_LIBRARY_PATH="$tree/$libdir")
    fi
    run() { env -i "${environment[@]}" /usr/bin/python3 -B -c "$1" "$site" "${@:2}"; }
    out=$(run 'import sys; sys.path.insert(0, sys.argv[1])
import mxk7, mxk7._library
print(mxk7.__version__)
print(mxk7.__file__)
print(mxk7._library.location())')
    expect_line "$out" "$version"
    expect_line "$out" "$site/mxk7/__init__.py"
    expect_line "$out" "$library"
    out=$(run 'import runpy, sys; sys.path.insert(0, sys.argv[1]); sys.argv = sys.argv[2:]
runpy.run_path(sys.argv[0], run_name="__main__")' "$examples/gripper.py")
    expect_line "$out" "mxk7 $version, gripper SIM-0001, software MX-K7-SIM_V1.0"
    expect_line "$out" "position 2047 (18.62 degrees)"
    out=$(run 'import runpy, sys; sys.path.insert(0, sys.argv[1]); sys.argv = sys.argv[2:]
runpy.run_path(sys.argv[0], run_name="__main__")' "$examples/grip.py")
    [[ $out == "no part at 4095, load "*" per mille, after "*" ms"$'\n'"not holding a part" ]] ||
        fail "examples/grip.py on the simulated gripper said: $out"
    ;;
*)
    fail "unknown route $route"
    ;;
esac
echo "$route consumer of $tree: built and ran as expected"
