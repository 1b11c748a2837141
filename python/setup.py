"""pip install --no-build-isolation ./python

Installs the package alone: the library is then found through MXK7_LIBRARY or the
system loader (libmxk7.so.1 registered with ldconfig, mxk7.dll beside the program or in a
folder given to os.add_dll_directory). The version is read from project() in the top
CMakeLists.txt, its only home.
"""

import importlib.util
import pathlib

from setuptools import setup
from setuptools.command.build_py import build_py

here = pathlib.Path(__file__).resolve().parent
version_spec = importlib.util.spec_from_file_location("_source_version", here / "mxk7" / "_source_version.py")
source_version = importlib.util.module_from_spec(version_spec)
version_spec.loader.exec_module(source_version)
version = source_version.read(here.parent / "CMakeLists.txt")


class build_py_with_config(build_py):
    """Also writes mxk7/_config.py from its template: this version, no library beside."""

    def run(self):
        super().run()
        template = (here / "mxk7" / "_config.py.in").read_text(encoding="utf-8")
        config = (template.replace("@MXK7_PYTHON_VERSION@", version)
                  .replace("@MXK7_PYTHON_LIBRARY@", "None"))
        target = pathlib.Path(self.build_lib, "mxk7", "_config.py")
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_text(config, encoding="utf-8")


setup(
    name="mxk7",
    version=version,
    description="Python interface to the MX-K7 gripper library mxk7 (ctypes)",
    packages=["mxk7"],
    package_data={"mxk7": ["py.typed"]},
    python_requires=">=3.9",
    cmdclass={"build_py": build_py_with_config},
)
