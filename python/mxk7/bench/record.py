"""A recorded move or grip as a CSV file a person can file away: its name says which
gripper and which command, its header what was asked and how it ended."""

from __future__ import annotations

import csv
import dataclasses
import io
from typing import Tuple

from ..status import Status
from .session import Record, _file_part

COLUMNS = ["time_s"] + [field.name for field in dataclasses.fields(Status)]


def record_csv(record: Record) -> Tuple[str, str]:
    """(file name, text): '# name: value' header lines, then one row per cycle, the
    command code in hex as the gripper's documentation writes it."""
    text = io.StringIO()
    text.write(f"# serial: {record.serial}\n# command: {record.command}\n")
    text.write(f"# started: {record.started}\n")
    for name, value in record.parameters.items():
        text.write(f"# {name}: {'' if value is None else value}\n")
    text.write(f"# outcome: {record.outcome}\n")
    writer = csv.writer(text, lineterminator="\n")
    writer.writerow(COLUMNS)
    for t, status in record.samples:
        row = [f"{t:.4f}"]
        for name in COLUMNS[1:]:
            value = getattr(status, name)
            row.append(f"0x{value:02X}" if name == "command" else value)
        writer.writerow(row)
    stamp = record.started[:19].replace(":", "").replace("-", "").replace("T", "-")
    name = "-".join(_file_part(part) for part in
                    ("mxk7", record.serial or "no-serial", record.command or "record", stamp)
                    if part)
    return name + ".csv", text.getvalue()
