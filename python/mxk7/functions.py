"""The library's functions that need no gripper: conversions and the adapter list."""

import dataclasses
import numbers

from . import _library


def angle(raw):
    """Closing angle in degrees of a raw position 0..4095 (0 open, 4095 closed, which is
    37.24225668350351 degrees); NaN outside that range."""
    return _library.get().mxk7_angle(_library.c_int(raw))


def position(degrees):
    """Raw position 0..4095 of a closing angle of 0..37.24225668350351 degrees, rounded
    (halves away from zero); -1 outside that range or for NaN."""
    if not isinstance(degrees, numbers.Real):
        raise TypeError(f"degrees must be a number, not {type(degrees).__name__}")
    return _library.get().mxk7_position(float(degrees))


@dataclasses.dataclass(frozen=True)
class Adapter:
    """A capture adapter: `name` goes to Gripper(adapter=...); `description` may be ""."""

    name: str
    description: str


def list_adapters():
    """The capture adapters, in the capture library's order. Loads the capture library
    (libpcap, Npcap's wpcap.dll); raises Error with its message when that fails."""
    found = []

    def collect(name, description, _user):
        # surrogateescape: a name that is not UTF-8 still goes back to the library as it
        # came, when it is passed to Gripper.
        found.append(Adapter(name.decode("utf-8", "surrogateescape"),
                             (description or b"").decode("utf-8", "replace")))

    error = _library.error_buffer()
    callback = _library.ADAPTER_CALLBACK(collect)
    if _library.get().mxk7_list_adapters(callback, None, error) != 0:
        raise _library.Error(_library.text(error))
    return found
