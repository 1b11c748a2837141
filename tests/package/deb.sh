#!/usr/bin/env bash
# The Debian packages as tools/debian_packages.sh makes them (lintian finds nothing there,
# or it fails): their control data, and their files, unpacked together with dpkg-deb -x
# into WORK/root, where the consumer tests and the secure mode test take them.
#   deb.sh SOURCE WORK VERSION
set -euo pipefail
. "$(dirname "$0")/lib.sh"
source_dir=$1 work=$2 version=$3
major=${version%%.*} abi=${version%.*}

command -v dpkg-buildpackage >/dev/null && command -v dh >/dev/null &&
    command -v dh_python3 >/dev/null && command -v lintian >/dev/null ||
    skip "dpkg-dev, debhelper, dh-python or lintian is missing (tools/setup.sh --full)"
rm -rf "$work"
mkdir -p "$work"
"$source_dir/tools/debian_packages.sh" "$work/out" >"$work/packages.log" 2>&1 ||
    fail "$(cat "$work/packages.log")"
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=usr/lib/$multiarch

deb() { echo "$work/out/${1}_${version}_${2:-$arch}.deb"; }
field() { dpkg-deb -f "$(deb "$1" "${3:-}")" "$2"; }
control() { dpkg-deb --ctrl-tarfile "$(deb "$1" "${3:-}")" | tar -xOf - "./$2"; }
files() { dpkg-deb -c "$(deb "$1" "${2:-}")" | awk '$1 !~ /^d/ { print $6 }' | sed 's,^\./,,' | sort; }
expect_files() {  # package, arch or "", the files it must hold (and nothing else)
    local package=$1 package_arch=$2
    shift 2
    if ! difference=$(diff <(printf '%s\n' "$@" | sort) <(files "$package" "$package_arch")); then
        fail "$package holds other files than expected:
$difference"
    fi
}
packages=(libmxk7-1 libmxk7-dev python3-mxk7 mxk7-tools)
guide_files() {  # package: the README's guides, compressed by dh_compress when over 4 KiB
    local page
    for page in "$source_dir"/docs/*.md; do
        if (($(stat -c %s "$page") > 4096)); then
            echo "usr/share/doc/$1/docs/${page##*/}.gz"
        else
            echo "usr/share/doc/$1/docs/${page##*/}"
        fi
    done
}
found=$(cd "$work/out" && ls -- *.deb | sort)
expected=$(for p in "${packages[@]}"; do
    [[ $p == python3-mxk7 ]] && basename "$(deb "$p" all)" || basename "$(deb "$p")"
done | sort)
[[ $found == "$expected" ]] || fail "packages: $found; expected: $expected"

# The run-time library: in the multiarch folder, installable beside another
# architecture's, and programs built against it need this major.minor or later.
[[ $(field libmxk7-1 Multi-Arch) == same && $(field libmxk7-1 Section) == libs ]] ||
    fail "libmxk7-1: Multi-Arch '$(field libmxk7-1 Multi-Arch)', Section '$(field libmxk7-1 Section)'"
# It loads libpcap at run time, for every physical gripper: a dependency, not a hint.
[[ $(field libmxk7-1 Depends) =~ (^|, )libpcap0\.8( |,|$) ]] ||
    fail "libmxk7-1 Depends: $(field libmxk7-1 Depends)"
expect_line "$(control libmxk7-1 shlibs)" "libmxk7 $major libmxk7-1 (>= $abi)"
expect_line "$(control libmxk7-1 triggers)" "activate-noawait ldconfig"
# The symbols file lists exactly what the library exports.
symbols=$(control libmxk7-1 symbols)
expect_line "$symbols" "libmxk7.so.$major libmxk7-1 #MINVER#"
dpkg-deb -x "$(deb libmxk7-1)" "$work/runtime"
exports=$(nm -D --defined-only "$work/runtime/$lib/libmxk7.so.$version" |
    awk '$2 == "T" { print $3 }' | sort)
listed=$(sed -n 's/^ \([a-z_0-9]*\)@Base .*/\1/p' <<<"$symbols" | sort)
[[ $exports == "$listed" ]] || fail "the symbols file lists:
$listed
but the library exports:
$exports"
expect_files libmxk7-1 "" "$lib/libmxk7.so.$major" "$lib/libmxk7.so.$version" \
    usr/share/doc/libmxk7-1/changelog.gz usr/share/doc/libmxk7-1/copyright

[[ $(field libmxk7-dev Multi-Arch) == same ]] || fail "libmxk7-dev is not Multi-Arch: same"
[[ $(field libmxk7-dev Depends) == "libmxk7-1 (= $version)" ]] ||
    fail "libmxk7-dev Depends: $(field libmxk7-dev Depends)"
dev_files=("$lib/libmxk7.so" usr/include/mxk7.h usr/include/mxk7.hpp "$lib/pkgconfig/mxk7.pc"
           usr/share/doc/libmxk7-dev/{README.md.gz,changelog.gz,copyright}
           usr/share/doc/libmxk7-dev/examples/CMakeLists.txt)
mapfile -t -O "${#dev_files[@]}" dev_files < <(guide_files libmxk7-dev)
for example in "$source_dir"/examples/*.c "$source_dir"/examples/*.cpp; do
    dev_files+=("usr/share/doc/libmxk7-dev/examples/${example##*/}")
done
for cmake_file in mxk7Config.cmake mxk7ConfigVersion.cmake mxk7Targets.cmake mxk7Targets-none.cmake; do
    dev_files+=("$lib/cmake/mxk7/$cmake_file")
done
expect_files libmxk7-dev "" "${dev_files[@]}"

# The same Python package on every architecture, compiled to byte code on the machine.
[[ $(field python3-mxk7 Depends all) =~ libmxk7-1\ \(\>=\ $version\) &&
    $(field python3-mxk7 Depends all) =~ python3 ]] ||
    fail "python3-mxk7 Depends: $(field python3-mxk7 Depends all)"
grep -q "py3compile -p python3-mxk7" <<<"$(control python3-mxk7 postinst all)" ||
    fail "python3-mxk7 does not compile its modules on installation"
grep -q "py3clean -p python3-mxk7" <<<"$(control python3-mxk7 prerm all)" ||
    fail "python3-mxk7 does not remove the byte code on removal"
# grep reads a finished list: under pipefail, a grep -q that stops early at a match could
# fail the pipeline through its writer's broken pipe.
python_files=$(files python3-mxk7 all)
! grep -q '\.pyc$' <<<"$python_files" || fail "python3-mxk7 ships byte code"
for example in "$source_dir"/examples/*.py; do
    grep -qx "usr/share/doc/python3-mxk7/examples/${example##*/}" <<<"$python_files" ||
        fail "python3-mxk7 lacks the example ${example##*/}"
done
! grep -q "$multiarch" <<<"$python_files" || fail "python3-mxk7 names $multiarch"
while read -r guide; do
    grep -qxF "$guide" <<<"$python_files" || fail "python3-mxk7 lacks the guide $guide"
done < <(guide_files python3-mxk7)

# Every program with its manual page.
programs=$(files mxk7-tools | sed -n 's,^usr/bin/,,p')
for program in mxk7_demo mxk7_slave_sim mxk7-sim; do
    grep -qx "$program" <<<"$programs" || fail "mxk7-tools lacks $program"
done
tool_files=(usr/share/doc/mxk7-tools/{README.md.gz,changelog.gz,copyright})
mapfile -t -O "${#tool_files[@]}" tool_files < <(guide_files mxk7-tools)
for program in $programs; do
    tool_files+=("usr/bin/$program" "usr/share/man/man1/$program.1.gz")
done
expect_files mxk7-tools "" "${tool_files[@]}"
[[ $(field mxk7-tools Depends) =~ libmxk7-1\ \(\>=\ $abi\) ]] ||
    fail "mxk7-tools Depends: $(field mxk7-tools Depends)"

# The version reaches every package, and the files that carry it, from project().
for p in "${packages[@]}"; do
    p_arch=$([[ $p == python3-mxk7 ]] && echo all || echo "$arch")
    [[ $(field "$p" Version "$p_arch") == "$version" ]] || fail "$p Version: $(field "$p" Version "$p_arch")"
    dpkg-deb -x "$(deb "$p" "$p_arch")" "$work/root"
done
expect_line "$(cat "$work/root/$lib/pkgconfig/mxk7.pc")" "Version: $version"
expect_line "$(cat "$work/root/usr/lib/python3/dist-packages/mxk7/_config.py")" "version: str = \"$version\""
expect_line "$(zcat "$work/root/usr/share/doc/mxk7-tools/changelog.gz")" \
    "mxk7 ($version) unstable; urgency=medium"
echo "$(ls "$work/out"/*.deb | wc -l) Debian packages of $version: lintian clean, control data and files as expected"
