#!/usr/bin/env bash
# The Python package installed alone, as the Python guide shows it: pip install ./python into a
# virtual environment that has pip and nothing else (no setuptools, no wheel package),
# with nothing downloaded. It then carries the project's version and its type marker, and
# finds the library through MXK7_LIBRARY, else by the loader's default name.
#   pip_install.sh SOURCE WORK VERSION LIBRARY
set -euo pipefail
. "$(dirname "$0")/lib.sh"
source=$1 work=$2 version=$3 library=$4

/usr/bin/python3 -c 'import ensurepip' 2>/dev/null || skip "needs python3-venv"
rm -rf "$work"
# pip builds in the source folder: a copy keeps the checkout clean. The build reads the
# version from the top CMakeLists.txt beside python/.
mkdir -p "$work/checkout"
cp -r "$source/python" "$source/CMakeLists.txt" "$work/checkout/"
/usr/bin/python3 -m venv "$work/venv"
export PIP_DISABLE_PIP_VERSION_CHECK=1
# Some venvs come with setuptools: without it the build must work all the same.
"$work/venv/bin/python" -m pip uninstall --yes --quiet setuptools wheel 2>/dev/null || true
"$work/venv/bin/python" -c 'import setuptools' 2>/dev/null && fail "setuptools still there"
"$work/venv/bin/python" -m pip install --no-index --quiet "$work/checkout/python"

check='import os, sys, mxk7, mxk7._library, mxk7.bench.server as bench
assert mxk7.__file__.startswith(sys.prefix), mxk7.__file__
assert os.path.isfile(os.path.join(os.path.dirname(mxk7.__file__), "py.typed"))
for page in ("index.html", "bench.css", "bench.js"):
    assert bench._page_file(page), page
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
echo "pip install: version $version, library by MXK7_LIBRARY or the loader's default, bench page inside"
