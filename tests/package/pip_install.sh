#!/usr/bin/env bash
# The Python package installed alone, as the README shows it: pip install
# --no-build-isolation ./python into a virtual environment that sees Debian's setuptools,
# with nothing downloaded. It then carries the project's version and finds the library
# through MXK7_LIBRARY, else by the loader's default name.
#   pip_install.sh SOURCE WORK VERSION LIBRARY
set -euo pipefail
. "$(dirname "$0")/lib.sh"
source=$1 work=$2 version=$3 library=$4

/usr/bin/python3 -c 'import ensurepip, setuptools, wheel' 2>/dev/null ||
    skip "needs python3-venv, python3-setuptools and python3-wheel"
rm -rf "$work"
# pip builds in the source folder: a copy keeps the checkout clean. setup.py reads the
# version from the top CMakeLists.txt beside python/.
mkdir -p "$work/checkout"
cp -r "$source/python" "$source/CMakeLists.txt" "$work/checkout/"
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
PIP_DISABLE_PIP_VERSION_CHECK=1 "$work/venv/bin/python" -m pip install --no-build-isolation \
    --no-index --quiet "$work/checkout/python"

check='import sys, mxk7, mxk7._library
assert mxk7.__file__.startswith(sys.prefix), mxk7.__file__
print(mxk7.__version__)
print(mxk7._library.location())'
out=$(cd "$work" && env -u MXK7_LIBRARY "$work/venv/bin/python" -B -c "$check")
expect_line "$out" "$version"
expect_line "$out" "libmxk7.so.${version%%.*}"
out=$(cd "$work" && MXK7_LIBRARY=$library "$work/venv/bin/python" -B -c "$check
with mxk7.Gripper() as gripper:
    print(gripper.move_to(1000).arrived)")
expect_line "$out" "$library"
expect_line "$out" "True"
echo "pip install: version $version, library by MXK7_LIBRARY or the loader's default"
