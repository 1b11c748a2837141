#!/usr/bin/env bash
# The NuGet package of the C# binding as a .NET project restores it: Debian's nuget pack
# made build-win/Mxk7.<version>.nupkg; unpacked, it holds exactly the assembly and its XML
# documentation for .NET Framework (lib/net45) and current .NET (lib/netstandard2.0), the
# 64-bit mxk7.dll with the listed exports in the native folder of win-x64, and the MSBuild
# file that copies it for .NET Framework; the manifest names the package and the version.
#   nuget_package.sh BUILD_WIN WORK VERSION
set -euo pipefail
. "$(dirname "$0")/lib.sh"
build=$1 work=$2 version=$3
package=$build/Mxk7.$version.nupkg
[[ -f $package ]] || fail "no $package (tools/windows_build.sh makes it)"

rm -rf "$work"
mkdir -p "$work"
(cd "$work" && cmake -E tar xf "$package")

# NuGet's own parts of the zip ([Content_Types].xml, _rels/, package/) aside, these files
# and no others.
found=$(cd "$work" && find . -type f ! -name '\[Content_Types\].xml' ! -path './_rels/*' \
    ! -path './package/*' | sed 's|^\./||' | LC_ALL=C sort | xargs)
expected="Mxk7.nuspec build/net45/Mxk7.targets lib/net45/Mxk7.dll lib/net45/Mxk7.xml \
lib/netstandard2.0/Mxk7.dll lib/netstandard2.0/Mxk7.xml runtimes/win-x64/native/mxk7.dll"
[[ $found == "$expected" ]] || fail "the package holds: $found
expected: $expected"

nuspec=$(cat "$work/Mxk7.nuspec")
expect_line "$(sed 's/^[[:space:]]*//' <<<"$nuspec")" "<id>Mxk7</id>"
expect_line "$(sed 's/^[[:space:]]*//' <<<"$nuspec")" "<version>$version</version>"

for framework in net45 netstandard2.0; do
    cmp -s "$work/lib/$framework/Mxk7.dll" "$build/Mxk7.dll" ||
        fail "lib/$framework/Mxk7.dll is not the build's assembly"
    cmp -s "$work/lib/$framework/Mxk7.xml" "$build/Mxk7.xml" ||
        fail "lib/$framework/Mxk7.xml is not the build's documentation"
done

native=$work/runtimes/win-x64/native/mxk7.dll
headers=$(x86_64-w64-mingw32-objdump -f "$native")
grep -q "file format pei-x86-64" <<<"$headers" || fail "mxk7.dll is not 64-bit: $headers"
exports=$(x86_64-w64-mingw32-objdump -p "$native" |
    sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*\(mxk7_[a-z_]*\)$/\1/p' |
    LC_ALL=C sort | xargs)
listed=$(grep -E '^mxk7_' "$(dirname "$0")/../../library/exports.txt" | LC_ALL=C sort | xargs)
[[ $exports == "$listed" ]] || fail "the package's mxk7.dll exports: $exports
listed: $listed"
grep -qF 'runtimes\win-x64\native\mxk7.dll' "$work/build/net45/Mxk7.targets" ||
    fail "Mxk7.targets does not copy the package's mxk7.dll"
echo "Mxk7.$version.nupkg: layout, manifest, assembly and the win-x64 mxk7.dll as expected"
