"""The package's build backend for pip (PEP 517), standard library only.

    python3 -m pip install ./python

needs nothing but pip: no setuptools, no wheel package, nothing downloaded. The wheel holds
the package alone; the library is then found through MXK7_LIBRARY or the system loader
(libmxk7.so.1 registered with ldconfig, mxk7.dll beside the program or in a folder given
to os.add_dll_directory). The version is read from project() in the top CMakeLists.txt,
its only home, or, in a source archive made by build_sdist, from its PKG-INFO.
"""

from __future__ import annotations

import base64
import hashlib
import importlib.util
import io
import pathlib
import tarfile
import zipfile
from typing import Any, Dict, List, Optional, Tuple

NAME = "mxk7"
SUMMARY = "Python interface to the MX-K7 gripper library mxk7 (ctypes)"
REQUIRES_PYTHON = ">=3.9"
HERE = pathlib.Path(__file__).resolve().parent
PACKAGE = HERE / NAME
# Files of the source folder that are no part of an installed package.
LEFT_OUT = {"_config.py.in"}


def _version() -> str:
    pkg_info = HERE / "PKG-INFO"
    if pkg_info.is_file():  # a source archive: the version was written into it
        for line in pkg_info.read_text(encoding="utf-8").splitlines():
            if line.startswith("Version: "):
                return line[len("Version: "):]
    found = importlib.util.spec_from_file_location("_source_version",
                                                   PACKAGE / "_source_version.py")
    assert found is not None and found.loader is not None
    source_version = importlib.util.module_from_spec(found)
    found.loader.exec_module(source_version)
    version: str = source_version.read(HERE.parent / "CMakeLists.txt")
    return version


def _metadata(version: str) -> str:
    return (f"Metadata-Version: 2.1\nName: {NAME}\nVersion: {version}\n"
            f"Summary: {SUMMARY}\nRequires-Python: {REQUIRES_PYTHON}\n")


def _config(version: str) -> str:
    """mxk7/_config.py from its template: this version, no library installed beside."""
    template = (PACKAGE / "_config.py.in").read_text(encoding="utf-8")
    return (template.replace("@MXK7_PYTHON_VERSION@", version)
            .replace("@MXK7_PYTHON_LIBRARY@", "None"))


def _package_files() -> List[Tuple[str, bytes]]:
    """(path in the wheel, content) of every file of the package, sorted."""
    found = []
    for path in sorted(PACKAGE.rglob("*")):
        relative = path.relative_to(HERE)
        if (path.is_file() and path.name not in LEFT_OUT and "__pycache__" not in relative.parts
                and path.suffix != ".pyc"):
            found.append((relative.as_posix(), path.read_bytes()))
    return found


def _record_line(name: str, content: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(content).digest()).rstrip(b"=")
    return f"{name},sha256={digest.decode('ascii')},{len(content)}"


def _dist_info_files(version: str) -> Dict[str, bytes]:
    return {
        "METADATA": _metadata(version).encode("utf-8"),
        "WHEEL": (b"Wheel-Version: 1.0\nGenerator: mxk7 build_backend\n"
                  b"Root-Is-Purelib: true\nTag: py3-none-any\n"),
        "top_level.txt": f"{NAME}\n".encode("utf-8"),
    }


def get_requires_for_build_wheel(config_settings: Optional[Dict[str, Any]] = None) -> List[str]:
    return []


def get_requires_for_build_sdist(config_settings: Optional[Dict[str, Any]] = None) -> List[str]:
    return []


def prepare_metadata_for_build_wheel(metadata_directory: str,
                                     config_settings: Optional[Dict[str, Any]] = None) -> str:
    version = _version()
    dist_info = pathlib.Path(metadata_directory, f"{NAME}-{version}.dist-info")
    dist_info.mkdir(parents=True, exist_ok=True)
    for name, content in _dist_info_files(version).items():
        (dist_info / name).write_bytes(content)
    return dist_info.name


def build_wheel(wheel_directory: str, config_settings: Optional[Dict[str, Any]] = None,
                metadata_directory: Optional[str] = None) -> str:
    version = _version()
    dist_info = f"{NAME}-{version}.dist-info"
    files = _package_files()
    files.append((f"{NAME}/_config.py", _config(version).encode("utf-8")))
    files += [(f"{dist_info}/{name}", content)
              for name, content in _dist_info_files(version).items()]
    record = [_record_line(name, content) for name, content in files]
    record.append(f"{dist_info}/RECORD,,")
    files.append((f"{dist_info}/RECORD", ("\n".join(record) + "\n").encode("utf-8")))
    wheel_name = f"{NAME}-{version}-py3-none-any.whl"
    with zipfile.ZipFile(pathlib.Path(wheel_directory, wheel_name), "w",
                         zipfile.ZIP_DEFLATED) as wheel:
        for name, content in files:
            wheel.writestr(zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0)), content,
                           zipfile.ZIP_DEFLATED)
    return wheel_name


def build_sdist(sdist_directory: str, config_settings: Optional[Dict[str, Any]] = None) -> str:
    """A source archive that builds on its own: the version goes into its PKG-INFO."""
    version = _version()
    root = f"{NAME}-{version}"
    files = [(name, content) for name, content in _package_files()]
    files += [(f"{NAME}/_config.py.in", (PACKAGE / "_config.py.in").read_bytes()),
              ("pyproject.toml", (HERE / "pyproject.toml").read_bytes()),
              ("build_backend.py", (HERE / "build_backend.py").read_bytes()),
              ("PKG-INFO", _metadata(version).encode("utf-8"))]
    sdist_name = f"{root}.tar.gz"
    with tarfile.open(pathlib.Path(sdist_directory, sdist_name), "w:gz") as archive:
        for name, content in sorted(files):
            entry = tarfile.TarInfo(f"{root}/{name}")
            entry.size = len(content)
            entry.mode = 0o644
            archive.addfile(entry, io.BytesIO(content))
    return sdist_name
