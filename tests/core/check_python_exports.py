"""The Python binding's table of C functions against the library's export list:
    check_python_exports.py EXPORTS_TXT PYTHON_DIR
"""

import sys

exports_txt, python_dir = sys.argv[1:3]
sys.path.insert(0, python_dir)
from mxk7 import _library  # noqa: E402  (the source tree's package, as given)

with open(exports_txt, encoding="utf-8") as listing:
    listed = [line.strip() for line in listing if line.strip().startswith("mxk7_")]
bound = list(_library._SIGNATURES)
if sorted(bound) != sorted(listed):
    sys.exit(f"python/mxk7/_library.py binds {sorted(bound)}, the export list has {sorted(listed)}")
