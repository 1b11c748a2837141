"""The library's functions that need no gripper: conversions and the adapter list."""

from __future__ import annotations

import dataclasses
from typing import List, Optional

from . import _arguments, _library
from .errors import Error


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
    (libpcap, Npcap's wpcap.dll); raises Error with its message when that fails."""
    found: List[Adapter] = []

    def collect(name: bytes, description: Optional[bytes], _user: Optional[int]) -> None:
        # surrogateescape: a name that is not UTF-8 still goes back to the library as it
        # came, when it is passed to Gripper.
        found.append(Adapter(name.decode("utf-8", "surrogateescape"),
                             (description or b"").decode("utf-8", "replace")))

    error = _library.error_buffer()
    callback = _library.ADAPTER_CALLBACK(collect)
    if _library.get().mxk7_list_adapters(callback, None, error) != 0:
        raise Error(_library.text(error))
    return found
