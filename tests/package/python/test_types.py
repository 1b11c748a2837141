"""The package's annotations hold: Debian's mypy in strict mode on the installed package
(which carries py.typed) and on the installed examples that use it."""

import os
import pathlib
import shutil
import subprocess

import pytest

import mxk7


def test_package_and_examples_pass_mypy_strict(tmp_path):
    mypy = shutil.which("mypy")
    if mypy is None:
        pytest.skip("needs mypy (Debian: apt-get install mypy)")
    package = pathlib.Path(mxk7.__file__).parent
    assert (package / "py.typed").is_file()
    examples = sorted(pathlib.Path(os.environ["MXK7_TEST_EXAMPLES"]).glob("*.py"))
    assert examples
    # From the folder that holds the package, so mypy reads it as a user's program does;
    # its cache goes to the test's own folder.
    run = subprocess.run([mypy, "--strict", "--cache-dir", str(tmp_path / "cache"),
                          "mxk7", *map(str, examples)],
                         cwd=package.parent, capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stdout + run.stderr
