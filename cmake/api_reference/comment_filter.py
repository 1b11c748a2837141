#!/usr/bin/env python3
"""Doxygen's input filter for mxk7.h: the header keeps plain C comments, and Doxygen reads
them as documentation. The first comment describes the file; a comment that starts a line
describes what follows it (all of a run of macros right after it, such as a list of
values); a comment after a declaration on its line describes that one."""
import re
import sys

text = open(sys.argv[1], encoding="utf-8").read()
out, first = [], True
for line in text.split("\n"):
    if first and line.startswith("/*"):
        line = "/** @file" + ("\n * " + line[2:].strip() if line[2:].strip() else "")
        first = False
    elif re.match(r"^\s*/\*[^*!]", line) or re.match(r"^\s*/\*$", line):
        line = line.replace("/*", "/**", 1)
    else:
        # A member's or a macro's own comment, after it on its line.
        line = re.sub(r"^(\s*\S.*?[;,]|\s*#define \S+ \S.*?)\s+/\*(?![*<])", r"\1 /**<", line)
    out.append(line)

# A run of macros without comments of their own right after a comment: one group, which
# the comment describes (DISTRIBUTE_GROUP_DOC).
grouped, i = [], 0
plain_define = re.compile(r"^#define \S+ [^/]*$")
while i < len(out):
    j = i
    while j < len(out) and plain_define.match(out[j]):
        j += 1
    if j - i >= 2 and i > 0 and out[i - 1].rstrip().endswith("*/"):
        grouped += ["/**@{*/"] + out[i:j] + ["/**@}*/"]
        i = j
    else:
        grouped.append(out[i])
        i += 1
# The header lays its comments out as plain text (lists, tables of texts): Doxygen shows
# each block comment as it stands, after a first sentence as its brief description.
text = "\n".join(grouped)


def verbatim(match: "re.Match[str]") -> str:
    opener, body = match.group(1), match.group(2)
    lines = [re.sub(r"^\s*\* ?", "", line).rstrip() for line in body.split("\n")]
    while lines and not lines[0]:
        lines.pop(0)
    while lines and not lines[-1]:
        lines.pop()
    return opener + "\n@verbatim\n" + "\n".join(lines) + "\n@endverbatim\n*/"


text = re.sub(r"(/\*\*(?!<)(?: @file)?)((?:(?!\*/).)*?)\*/", lambda m: verbatim(m) if "\n" in m.group(2) else m.group(0), text, flags=re.S)
sys.stdout.write(text)
