#!/usr/bin/env bash
# The install tree as users meet it: `cmake --install` into a fresh prefix gives the
# versioned library with its links, the header with the project's version, programs that
# find the library by a relative run path, and the versions of the package files.
#   install_tree.sh BUILD PREFIX VERSION LIBDIR PYTHONDIR
set -euo pipefail
. "$(dirname "$0")/lib.sh"
build=$1 prefix=$2 version=$3 libdir=$4 pythondir=$5
major=${version%%.*}

rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
lib=$prefix/$libdir

[[ -f $lib/libmxk7.so.$version && ! -L $lib/libmxk7.so.$version ]] ||
    fail "no file $lib/libmxk7.so.$version"
[[ $(readlink "$lib/libmxk7.so.$major") == "libmxk7.so.$version" ]] ||
    fail "libmxk7.so.$major does not link to libmxk7.so.$version"
[[ $(readlink "$lib/libmxk7.so") == "libmxk7.so.$major" ]] ||
    fail "libmxk7.so does not link to libmxk7.so.$major"
soname=$(readelf -d "$lib/libmxk7.so.$version" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[[ $soname == "libmxk7.so.$major" ]] || fail "SONAME is '$soname'"

# A relative run path and nothing else: no build folder leaks into the installed programs.
expected_runpath="\$ORIGIN/$(realpath -m --relative-to="$prefix/bin" "$lib")"
for program in mxk7_demo mxk7_slave_sim; do
    runpath=$(readelf -d "$prefix/bin/$program" | sed -n 's/.*Library r[a-z]*path: \[\(.*\)\]/\1/p')
    [[ $runpath == "$expected_runpath" ]] ||
        fail "$program: run path '$runpath', expected '$expected_runpath'"
done
out=$(env -u LD_LIBRARY_PATH "$prefix/bin/mxk7_demo" --dry-run info)
expect_line "$out" "SN=SIM-0001"
expect_library "$prefix/bin/mxk7_demo" "$lib/libmxk7.so.$major"

# The version reaches every file from project().
IFS=. read -r v_major v_minor v_patch <<<"$version"
header=$(cat "$prefix/include/mxk7.h")
for line in "#define MXK7_VERSION_MAJOR $v_major" "#define MXK7_VERSION_MINOR $v_minor" \
    "#define MXK7_VERSION_PATCH $v_patch" "#define MXK7_VERSION_STRING \"$version\""; do
    expect_line "$header" "$line"
done
expect_line "$(cat "$lib/pkgconfig/mxk7.pc")" "Version: $version"
grep -qF "set(PACKAGE_VERSION \"$version\")" "$lib/cmake/mxk7/mxk7ConfigVersion.cmake" ||
    fail "mxk7ConfigVersion.cmake does not carry $version"
expect_line "$(cat "$prefix/$pythondir/mxk7/_config.py")" "version: str = \"$version\""

for doc in README.md docs/c.md docs/python.md examples/gripper.c examples/grip.c examples/CMakeLists.txt examples/gripper.py examples/grip.py \
    examples/supervised.py examples/grip.cpp examples/two_grippers.c examples/two_grippers.py; do
    [[ -f $prefix/share/doc/mxk7/$doc ]] || fail "no share/doc/mxk7/$doc"
done
# The installed guides show the installed examples as they are.
shown() {  # example: the code block after the marker for it in the README or a guide
    local marker="<!-- examples/$1 -->" guide
    guide=$(grep -lxF -- "$marker" "$prefix/share/doc/mxk7/README.md" "$prefix"/share/doc/mxk7/docs/*.md |
        head -n 1) || true
    [[ -n $guide ]] || fail "neither the README nor a guide shows examples/$1"
    awk -v marker="$marker" '
        $0 == marker { found = 1; next }
        found && /^```/ { if (inside) exit; inside = 1; next }
        inside { print }' "$guide"
}
for example in gripper.c grip.c grip.cpp gripper.py grip.py supervised.py two_grippers.c two_grippers.py; do
    if ! difference=$(diff <(shown "$example") "$prefix/share/doc/mxk7/examples/$example"); then
        fail "the guides show another examples/$example:
$difference"
    fi
done
echo "install tree in $prefix: layout, run path and version $version as expected"
