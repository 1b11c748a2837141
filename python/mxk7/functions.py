"""The library's functions that need no gripper: conversions and the adapter list."""

from __future__ import annotations

import dataclasses
from typing import List, Optional

from . import _arguments, _library
from .errors import from_library


def angle(raw: int) -> float:
    """Closing angle in degrees of a raw position 0..4095 (0 open, 4095 closed, which is
    37.24225668350351 degrees). ValueError outside that range."""
    value = _arguments.position(raw, "raw")
    return float(_library.get().mxk7_angle(value))


def position(degrees: float) -> int:
    """Raw position 0..4095 of a closing angle of 0..37.24225668350351 degrees, rounded
    (halves away from zero). ValueError outside that range and for NaN."""
    value = _arguments.degrees(degrees)
    return int(_library.get().mxk7_position(value))


@dataclasses.dataclass(frozen=True)
class Adapter:
    """A capture adapter: `name` goes to Gripper(adapter=...); `description` may be ""."""

    name: str
    description: str


def list_adapters() -> List[Adapter]:
    """The capture adapters, in the capture library's order. Loads the capture library
    (libpcap, Npcap's wpcap.dll); raises OpenError when that fails, or Error with the
    capture library's own message."""
    found: List[Adapter] = []

    def collect(name: bytes, description: Optional[bytes], _user: Optional[int]) -> None:
        # surrogateescape: a name that is not UTF-8 still goes back to the library as it
        # came, when it is passed to Gripper.
        found.append(Adapter(name.decode("utf-8", "surrogateescape"),
                             (description or b"").decode("utf-8", "replace")))

    error = _library.error_buffer()
    callback = _library.ADAPTER_CALLBACK(collect)
    if _library.get().mxk7_list_adapters(callback, None, error) != 0:
        raise from_library(_library.text(error))
    return found


@dataclasses.dataclass(frozen=True)
class Limits:
    """The library's ranges of arguments and its fixed times.

    max_position        raw positions and targets run 0..max_position (4095)
    max_speed           speeds run 0..max_speed, in 0.001 of the stroke per second (5000)
    min_grip_speed      the least speed of a grip or move_to (1)
    max_torque          torque limits run 0..max_torque % (100)
    max_station         Gripper's station runs 0..max_station (65534)
    max_contact_load    contact thresholds run 1..max_contact_load per mille (32767)
    full_scale_degrees  the closing angle at max_position (37.24225668350351)
    stale_feedback      seconds after which feedback is stale (0.25)
    open_timeout        seconds an open waits for the first feedback (8.0)
    echo_timeout        seconds a command waits for its echo (2.0)
    max_no_contact_ms   a grip setting's no_contact_ms runs 1..max_no_contact_ms (60000)
    """

    max_position: int
    max_speed: int
    min_grip_speed: int
    max_torque: int
    max_station: int
    max_contact_load: int
    full_scale_degrees: float
    stale_feedback: float
    open_timeout: float
    echo_timeout: float
    max_no_contact_ms: int


def limits() -> Limits:
    """The library's ranges of arguments and its fixed times (see Limits)."""
    c = _library.limits()
    return Limits(c.max_position, c.max_speed, c.min_grip_speed, c.max_torque, c.max_station,
                  c.max_contact_load, c.full_scale_degrees, c.stale_feedback_ms / 1000.0,
                  c.open_timeout_ms / 1000.0, c.echo_timeout_ms / 1000.0, c.max_no_contact_ms)
