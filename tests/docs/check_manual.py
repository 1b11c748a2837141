#!/usr/bin/env python3
"""Checks the manual (README.md and docs/*.md) as docs/design.md describes it.
    check_manual.py ROOT blocks   every code block is code the tests run, or output (text)
    check_manual.py ROOT links    every relative link names a file, and a section, that exists
Exits 1 with one line per fault, each saying what to do."""
import re
import sys
from pathlib import Path

# Files that the tests build and run: only these may be shown as code.
RUN_BY_TESTS = ("examples/", "bindings/dotnet/examples/")
MARKER = re.compile(r"^<!-- (excerpt of )?(\S+) -->$")
FENCE = re.compile(r"^( *)(`{3,})(.*)$")
CONVENTION = "see 'Code blocks' in docs/design.md"


def pages(root: Path) -> list[Path]:
    return [root / "README.md"] + sorted((root / "docs").glob("*.md"))


def blocks(text: str):
    """(opening line number, indent, info string, body lines, line above the fence) per block;
    a fence left open yields a body of None."""
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        indent, ticks, info = m.group(1), m.group(2), m.group(3).strip()
        above = next((lines[j].strip() for j in range(i - 1, -1, -1) if lines[j].strip()), "")
        start, body = i, []
        i += 1
        while i < len(lines) and not re.match(rf"^ *{ticks}`*\s*$", lines[i]):
            body.append(lines[i][len(indent):] if lines[i].startswith(indent) else lines[i])
            i += 1
        yield start + 1, info, (body if i < len(lines) else None), above
        i += 1


def excerpt_of(body: list[str], source: list[str]) -> bool:
    """Whether body is a run of consecutive lines of source with one indentation removed."""
    for k in range(len(source) - len(body) + 1):
        first = source[k]
        if not body or not first.endswith(body[0]):
            continue
        indent = first[: len(first) - len(body[0])]
        if indent.strip():
            continue
        if all((b == "" and s.strip() == "") or s == indent + b for b, s in zip(body, source[k:])):
            return True
    return False


def check_blocks(root: Path) -> list[str]:
    faults = []
    for page in pages(root):
        name = page.relative_to(root).as_posix()
        for line, info, body, above in blocks(page.read_text(encoding="utf-8")):
            where = f"{name}:{line}"
            if body is None:
                faults.append(f"{where}: the code block is never closed: end it with a fence line")
                continue
            if info == "text":
                continue
            marker = MARKER.match(above)
            if not marker:
                kind = f"```{info}" if info else "``` (no language)"
                faults.append(
                    f"{where}: a {kind} block that no test runs. If it is output, a transcript, "
                    "commands for the reader's own machine or a file format, fence it as ```text. "
                    "If it is code, put it into a file under examples/ (or "
                    "bindings/dotnet/examples/) that a test builds and runs, and show it with the "
                    "line <!-- examples/FILE --> (the whole file) or <!-- excerpt of examples/FILE --> "
                    f"(consecutive lines of it) right above the fence; {CONVENTION}")
                continue
            excerpt, path = bool(marker.group(1)), marker.group(2)
            source = root / path
            if not path.startswith(RUN_BY_TESTS) or not source.is_file():
                faults.append(
                    f"{where}: the marker names {path}, which is no file under "
                    f"{' or '.join(RUN_BY_TESTS)}: show only examples that the tests run; "
                    f"{CONVENTION}")
                continue
            text = source.read_text(encoding="utf-8")
            lines = text[:-1].split("\n") if text.endswith("\n") else text.split("\n")
            if excerpt and not excerpt_of(body, lines):
                faults.append(
                    f"{where}: the block is not a run of consecutive lines of {path} (one "
                    "indentation removed from each): copy the lines from the file again")
            elif not excerpt and body != lines:
                import difflib
                diff = "\n".join(difflib.unified_diff(body, lines, f"{name} (the block)", path,
                                                      lineterm="", n=1))
                faults.append(
                    f"{where}: the block differs from {path}; make it a copy of the file "
                    f"(or mark it <!-- excerpt of {path} --> if it shows a part):\n{diff}")
    return faults


def slug(heading: str) -> str:
    s = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return s.replace(" ", "-")


def anchors(page: Path) -> set[str]:
    found, inside = set(), False
    for line in page.read_text(encoding="utf-8").split("\n"):
        if FENCE.match(line):
            inside = not inside
        elif not inside and (m := re.match(r"^#{1,6} (.*)$", line)):
            found.add(slug(m.group(1)))
    return found


def check_links(root: Path) -> list[str]:
    faults = []
    for page in pages(root):
        name = page.relative_to(root).as_posix()
        inside = False
        for number, line in enumerate(page.read_text(encoding="utf-8").split("\n"), 1):
            if FENCE.match(line):
                inside = not inside
            if inside:
                continue
            for target in re.findall(r"\]\(([^)\s]+)\)", re.sub(r"`[^`]*`", "", line)):
                if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                    continue  # another site
                path, _, anchor = target.partition("#")
                linked = (page.parent / path).resolve() if path else page
                if not linked.exists():
                    faults.append(f"{name}:{number}: the link ({target}) names no file: "
                                  "correct the path (relative to this page)")
                elif anchor and linked.suffix == ".md" and anchor not in anchors(linked):
                    faults.append(f"{name}:{number}: the link ({target}) names no section of "
                                  f"{linked.relative_to(root).as_posix()}: link to a heading "
                                  "that exists (lower case, spaces as -, no punctuation)")
    return faults


def main() -> int:
    root, what = Path(sys.argv[1]), sys.argv[2]
    faults = check_blocks(root) if what == "blocks" else check_links(root)
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(f"the manual's {what}: {len(pages(root))} pages as docs/design.md describes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
