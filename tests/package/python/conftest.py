"""The Python package's tests run against an installed mxk7, never the source folder.

Environment (set by tests/package/CMakeLists.txt):
  MXK7_TEST_SITE     the folder the package must come from
  MXK7_TEST_VERSION  the project's version
  MXK7_TEST_EXAMPLES the installed examples
"""

import os
import pathlib

import pytest

import mxk7


def pytest_configure(config):
    site = os.environ.get("MXK7_TEST_SITE")
    if site and not pathlib.Path(mxk7.__file__).resolve().is_relative_to(
            pathlib.Path(site).resolve()):
        raise pytest.UsageError(f"mxk7 comes from {mxk7.__file__}, not from {site}")


@pytest.fixture
def gripper():
    with mxk7.Gripper() as opened:
        yield opened
