"""The failure-text table against the Python package and the sources:
    check_error_kinds.py DUMP LIBRARY SOURCE_DIR

- every text of the table (a sample of each entry, from the program DUMP) has a kind,
  mxk7_error_kind of the built LIBRARY gives it, and Python raises the class of that kind;
- mxk7.h's MXK7_ERROR_ kinds and the package's KIND_ constants are the same;
- no library source throws or copies a failure text literal of its own, outside the
  table (library/failure_texts.h).
"""

import os
import re
import subprocess
import sys

dump, library, source_dir = sys.argv[1:4]
os.environ["MXK7_LIBRARY"] = library
sys.path.insert(0, os.path.join(source_dir, "python"))
from mxk7 import errors  # noqa: E402  (the source tree's package, as given)

faults = []

rows = subprocess.run([dump], capture_output=True, text=True, check=True).stdout.splitlines()
for row in rows:
    kind_text, text = row.split("\t", 1)
    kind = int(kind_text)
    if kind == errors.KIND_UNKNOWN:
        faults.append(f"no kind: {text!r}")
    if errors.kind_of(text) != kind:
        faults.append(f"mxk7_error_kind({text!r}) is {errors.kind_of(text)}, the table's {kind}")
    raised = errors.from_library(text)
    if type(raised) is not errors.CLASSES.get(kind) or raised.kind != kind:
        faults.append(f"{text!r} (kind {kind}) raises {type(raised).__name__}")

with open(os.path.join(source_dir, "library", "include", "mxk7.h"), encoding="utf-8") as h:
    header = dict(re.findall(r"#define MXK7_ERROR_(\w+) (\d+)", h.read()))
header.pop("SIZE", None)  # the buffer's size, not a kind
package = {name[len("KIND_"):]: str(value) for name, value in vars(errors).items()
           if name.startswith("KIND_")}
if header != package:
    faults.append(f"mxk7.h's kinds {header} differ from the package's {package}")
for name, value in header.items():
    if name != "UNKNOWN" and int(value) not in errors.CLASSES:
        faults.append(f"no Python class for MXK7_ERROR_{name}")

# A literal handed straight to an exception or to an error buffer.
literal = re.compile(r'(?:throw std::\w+\(|copy_error\([^,()]+,|\bfail\()\s*"')
for folder, _dirs, files in os.walk(os.path.join(source_dir, "library")):
    for name in files:
        if not name.endswith((".cpp", ".h")) or name.startswith("failure_texts"):
            continue
        path = os.path.join(folder, name)
        with open(path, encoding="utf-8") as source:
            for number, line in enumerate(source, 1):
                if literal.search(line):
                    faults.append(f"{path}:{number}: a failure text outside the table: "
                                  f"{line.strip()}")

if faults:
    sys.exit("\n".join(faults))
print(f"{len(rows)} table entries classified; Python's classes and kinds agree")
