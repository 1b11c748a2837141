"""The read-only scan: every slave on an adapter (or on every adapter), its state, its AL
status code in words, its identity and its link health; and `python3 -m mxk7 scan`."""

from __future__ import annotations

import argparse
import ctypes
import dataclasses
import json
import sys
from typing import Any, List, Optional

from . import _library
from .errors import from_library


@dataclasses.dataclass(frozen=True)
class PortInfo:
    """One port of a slave controller: its link, and its error counters (0..255 each)."""

    port: int
    present: bool          # the controller has this port
    link: bool             # physical link detected
    loop_closed: bool      # nothing is forwarded beyond this port
    communication: bool    # communication established
    invalid_frames: int    # frames with a bad checksum or length
    rx_errors: int         # physical-layer receive errors
    forwarded_errors: int  # errors a slave before this one found
    lost_links: int        # times the link went down


@dataclasses.dataclass(frozen=True)
class SlaveInfo:
    """A slave the scan found, or an adapter on which none could be read: then `position`
    is None and `problem` says why. `adapter` goes to Gripper(adapter=...) and `position`
    to its station. `al_status_text` is the AL status code in words, such as
    "0x001B sync manager watchdog"; identity fields come from the slave's SII EEPROM."""

    adapter: str
    adapter_description: str
    position: Optional[int]
    station_address: int
    al_state: int
    al_state_name: str
    al_error: bool
    al_status_code: int
    al_status_text: str
    vendor_id: int
    product_code: int
    revision: int
    serial_number: int
    device_name: str
    is_gripper: bool
    sii_read: bool
    processing_unit_errors: int
    pdi_errors: int
    ports: List[PortInfo]
    problem: str

    def error_count(self) -> int:
        """All error counters of the slave added up."""
        return self.processing_unit_errors + self.pdi_errors + sum(
            p.invalid_frames + p.rx_errors + p.forwarded_errors + p.lost_links
            for p in self.ports)


def _text(raw: bytes) -> str:
    return raw.decode("utf-8", "replace")


def _entry(c: Any) -> SlaveInfo:
    ports = [PortInfo(n, bool(p.present), bool(p.link), bool(p.loop_closed),
                      bool(p.communication), p.invalid_frames, p.rx_errors,
                      p.forwarded_errors, p.lost_links)
             for n, p in enumerate(c.ports)]
    return SlaveInfo(
        adapter=c.adapter.decode("utf-8", "surrogateescape"),
        adapter_description=_text(c.adapter_description),
        position=c.position if c.position >= 0 else None,
        station_address=c.station_address, al_state=c.al_state,
        al_state_name=_text(c.al_state_name), al_error=bool(c.al_error),
        al_status_code=c.al_status_code, al_status_text=_text(c.al_status_text),
        vendor_id=c.vendor_id, product_code=c.product_code, revision=c.revision,
        serial_number=c.serial_number, device_name=_text(c.device_name),
        is_gripper=bool(c.is_gripper), sii_read=bool(c.sii_read),
        processing_unit_errors=c.processing_unit_errors, pdi_errors=c.pdi_errors,
        ports=ports, problem=_text(c.problem))


def scan(adapter: Optional[str] = None) -> List[SlaveInfo]:
    """Scans one adapter, or every network adapter when `adapter` is None or "", and
    returns what it found, by adapter and position. Changes nothing on the line: a slave
    left in error keeps its state and code. Takes well under 0.1 s for an adapter with up
    to eight slaves. Raises OpenError when the capture library cannot be loaded (for all
    adapters; a named adapter reports it as its entry's problem)."""
    if adapter is not None and not isinstance(adapter, str):
        raise TypeError(f"adapter must be a str or None, not {type(adapter).__name__}")
    found: List[SlaveInfo] = []

    def collect(info: Any, _user: Optional[int]) -> None:
        found.append(_entry(info.contents))

    error = _library.error_buffer()
    callback = _library.SCAN_CALLBACK(collect)
    name = adapter.encode("utf-8", "surrogateescape") if adapter else None
    if _library.get().mxk7_scan(name, callback, None, error) < 0:
        raise from_library(_library.text(error))
    return found


def _link(info: SlaveInfo) -> str:
    """Per port: up (link), closed (no link, loop closed: the line ends here) or down."""
    words = []
    for p in info.ports:
        if p.present:
            state = "up" if p.link else ("closed" if p.loop_closed else "down")
            words.append(f"{p.port}:{state}")
    return " ".join(words) or "-"


def _counters(info: SlaveInfo) -> str:
    parts = []
    for p in info.ports:
        for label, value in (("crc", p.invalid_frames), ("rx", p.rx_errors),
                             ("fwd", p.forwarded_errors), ("lost", p.lost_links)):
            if value:
                parts.append(f"{label}{p.port}={value}")
    if info.processing_unit_errors:
        parts.append(f"pu={info.processing_unit_errors}")
    if info.pdi_errors:
        parts.append(f"pdi={info.pdi_errors}")
    return " ".join(parts) or "0"


def table(entries: List[SlaveInfo]) -> str:
    """The scan as a table a person reads."""
    header = ["ADAPTER", "POS", "NAME", "STATE", "CODE", "SERIAL", "LINK", "ERRORS"]
    rows = []
    notes = []
    for e in entries:
        if e.position is None:
            rows.append([e.adapter, "-", "-", "-", "-", "-", "-", "-"])
            notes.append(f"{e.adapter}: {e.problem}")
            continue
        state = e.al_state_name + (" +ERR" if e.al_error else "")
        code = e.al_status_text if (e.al_error or e.al_status_code) else "-"
        name = (e.device_name or "?") + (" (gripper)" if e.is_gripper else "")
        rows.append([e.adapter, str(e.position), name, state, code,
                     str(e.serial_number) if e.sii_read else "?", _link(e), _counters(e)])
        if e.problem:
            notes.append(f"{e.adapter} position {e.position}: {e.problem}")
    widths = [max(len(r[i]) for r in [header] + rows) for i in range(len(header))]
    lines = ["  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip() for r in [header] + rows]
    return "\n".join(lines + notes)


def add_parser(commands: Any) -> None:
    p = commands.add_parser(
        "scan", help="find the grippers and what keeps them from coming up",
        description="Lists every EtherCAT slave on one adapter or on every adapter: its "
        "state, its AL status code in words, its name and serial number from the SII "
        "EEPROM, and its link and error counters. Reads only; changes nothing on the "
        "line. Exit status 0 when a gripper was found.")
    p.add_argument("--adapter", metavar="NAME", help="only this capture adapter")
    p.add_argument("--json", action="store_true", help="JSON for a program instead of a table")


def run(options: argparse.Namespace) -> int:
    entries = scan(options.adapter)
    if options.json:
        print(json.dumps([dataclasses.asdict(e) for e in entries], indent=2))
    else:
        print(table(entries) if entries else "No adapter to scan")
    sys.stdout.flush()
    return 0 if any(e.is_gripper for e in entries) else 1
