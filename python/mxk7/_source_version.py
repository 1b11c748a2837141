"""The project's version as project() in the top CMakeLists.txt states it.

The only home of the version is that line: build_backend.py reads it for a pip install,
and the package reads it when it runs straight from a source checkout, where no
_config.py has been generated.
"""

from __future__ import annotations

import os
import pathlib
import re
from typing import Union

_PROJECT = re.compile(r"project\(\s*mxk7\s+VERSION\s+([0-9]+\.[0-9]+\.[0-9]+)")


def read(cmake_lists: Union[str, os.PathLike[str]]) -> str:
    """The version in the given CMakeLists.txt; ValueError when it names none."""
    match = _PROJECT.search(pathlib.Path(cmake_lists).read_text(encoding="utf-8"))
    if not match:
        raise ValueError(f"{cmake_lists}: no project(mxk7 VERSION x.y.z)")
    return match.group(1)


def from_checkout() -> str:
    """The version of the checkout this file lies in, or "0+unknown" outside one."""
    try:
        return read(pathlib.Path(__file__).resolve().parents[2] / "CMakeLists.txt")
    except (OSError, ValueError):
        return "0+unknown"
