#!/usr/bin/env bash
# Builds the Debian packages libmxk7-1, libmxk7-dev, python3-mxk7 and mxk7-tools from this
# source tree as it is (committed or not) with Debian's own tools, and checks them with
# lintian.
#   tools/debian_packages.sh [OUT]      the .deb files go into OUT (default build-deb/)
# A copy of the source gets packaging/debian as debian/ and a changelog whose version is
# that of project() in CMakeLists.txt, the version's only home. dpkg-buildpackage builds it
# for /usr (the library in the multiarch folder). MXK7_JOBS caps the parallel jobs.
# Needs what tools/setup.sh --full installs (debhelper, dh-python, lintian).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build_folders.sh"
out=$(realpath -m "${1:-$mxk7_root/build-deb}")
jobs=${MXK7_JOBS:-6}

version=$(python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import _source_version
print(_source_version.read(sys.argv[2]))' "$mxk7_root/python/mxk7" "$mxk7_root/CMakeLists.txt")

rm -rf "$out"
source_dir=$out/source/mxk7-$version
mkdir -p "$source_dir"
# The files of the checkout, untracked ones included, without build folders and the like.
if git -C "$mxk7_root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$mxk7_root" ls-files -z --cached --others --exclude-standard |
        (cd "$mxk7_root" && tar --null --ignore-failed-read --warning=no-failed-read -T - -cf -) |
        tar -xf - -C "$source_dir"
else
    tar -C "$mxk7_root" --exclude='./build*' --exclude='./.git' -cf - . | tar -xf - -C "$source_dir"
fi
rm -rf "$source_dir/debian"
cp -r "$mxk7_root/packaging/debian" "$source_dir/debian"

# The changelog's date: the last commit's (the same for every build of it), else now.
date=$(git -C "$mxk7_root" log -1 --format=%cD 2>/dev/null || date -R)
sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$date/" "$source_dir/debian/changelog.in" \
    >"$source_dir/debian/changelog"
rm "$source_dir/debian/changelog.in"

if ! (cd "$source_dir" && DEB_BUILD_OPTIONS="parallel=$jobs noddebs" \
    dpkg-buildpackage --build=binary --no-sign) >"$out/build.log" 2>&1; then
    tail -n 40 "$out/build.log" >&2
    echo "dpkg-buildpackage failed; the whole log is $out/build.log" >&2
    exit 1
fi
# An export missing from packaging/debian/libmxk7-1.symbols is added with this version.
grep -A12 "dpkg-gensymbols: warning" "$out/build.log" >&2 || true
mv "$out"/source/*.deb "$out"/
rm -rf "$out/source"

# Errors and warnings fail; an override would carry its reason in the package.
if ! lintian --allow-root --fail-on error,warning "$out"/*.deb >"$out/lintian.log" 2>&1; then
    cat "$out/lintian.log" >&2
    echo "lintian found errors or warnings in $out/*.deb" >&2
    exit 1
fi
cat "$out/lintian.log"
ls "$out"/*.deb
