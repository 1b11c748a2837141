#!/usr/bin/env bash
# The Windows zip as a Windows colleague gets it: CPack's zip holds the library, the demo,
# the header, the .def with the listed exports, both import libraries, the examples, the C#
# binding with its XML documentation and example, and the Npcap note; the example built
# with MinGW against each import library runs under Wine with the zip's DLL beside it, and
# so do the zip's demo and a program that Microsoft's kind of linker linked against
# mxk7.lib.
#   windows_zip.sh BUILD_WIN WORK VERSION CC EXAMPLES
set -euo pipefail
. "$(dirname "$0")/lib.sh"
build=$1 work=$2 version=$3 cc=$4 examples=$5
wine=$(cd "$(dirname "$0")/../.." && pwd)/tools/windows_wine.sh
name=mxk7-$version-win64

rm -rf "$work"
cpack --config "$build/CPackConfig.cmake" -G ZIP -B "$work" >/dev/null
[[ -f $work/$name.zip ]] || fail "no $work/$name.zip"
mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$work/$name.zip")
root=$work/unpacked/$name

for file in bin/mxk7.dll bin/mxk7_demo.exe include/mxk7.h include/mxk7.hpp lib/mxk7.def \
    lib/libmxk7.dll.a lib/mxk7.lib lib/cmake/mxk7/mxk7Config.cmake \
    share/doc/mxk7/examples/gripper.c share/doc/mxk7/examples/grip.cpp \
    README-Windows.txt bin/Mxk7.dll bin/Mxk7.xml share/doc/mxk7/examples/Grip.cs \
    share/doc/mxk7/examples/Supervised.cs; do
    [[ -f $root/$file ]] || fail "the zip has no $file"
done
exports=$(sed -n 's/^[[:space:]]*\(mxk7_[a-z_]*\).*/\1/p' "$root/lib/mxk7.def" | LC_ALL=C sort | xargs)
listed=$(grep -E '^mxk7_' "$(dirname "$0")/../../library/exports.txt" | LC_ALL=C sort | xargs)
[[ $exports == "$listed" ]] ||
    fail "mxk7.def exports: $exports"
grep -qF "#define MXK7_VERSION_STRING \"$version\"" "$root/include/mxk7.h" ||
    fail "mxk7.h does not carry $version"
# The C# binding: the assembly beside mxk7.dll, with its documentation.
grep -qF "<name>Mxk7</name>" "$root/bin/Mxk7.xml" || fail "bin/Mxk7.xml documents no assembly Mxk7"
grep -qF 'name="T:Mxk7.Gripper"' "$root/bin/Mxk7.xml" || fail "bin/Mxk7.xml does not document Mxk7.Gripper"

# Wine's console ends lines with CR LF.
run() { "$wine" "$@" | tr -d '\r'; }
out=$(run "$root/bin/mxk7_demo.exe" --dry-run info)
expect_line "$out" "SN=SIM-0001"

for import_library in libmxk7.dll.a mxk7.lib; do
    dir=$work/with-$import_library
    mkdir "$dir"
    "$cc" -Wall -Wextra -Werror -static -I "$root/include" -o "$dir/gripper.exe" \
        "$root/share/doc/mxk7/examples/gripper.c" "$root/lib/$import_library"
    cp "$root/bin/mxk7.dll" "$dir/"
    expect_c_example "$(run "$dir/gripper.exe")" "$version"
done
# mxk7.lib as Microsoft's linker takes it: an object of the Microsoft ABI (clang) linked by
# lld-link, which reads import libraries as link.exe does.
dir=$work/msvc
mkdir "$dir"
clang --target=x86_64-pc-windows-msvc -Wall -Werror -I "$root/include" -c -o "$dir/consumer.obj" \
    "$(dirname "$0")/msvc_consumer.c"
lld-link /nologo /entry:mainCRTStartup /subsystem:console /nodefaultlib /out:"$dir/consumer.exe" \
    "$dir/consumer.obj" "$root/lib/mxk7.lib" "$("$cc" -print-file-name=libkernel32.a)"
cp "$root/bin/mxk7.dll" "$dir/"
"$wine" "$dir/consumer.exe" || fail "the program linked by lld-link against mxk7.lib failed"
echo "$name.zip: contents as expected; the example runs against both import libraries"
