"""Checks of the public calls' arguments, made before anything reaches the library: a
TypeError for a value of the wrong kind (a bool is no number here), a ValueError that
names the argument and its range. The ranges are the library's (mxk7_get_limits)."""

from __future__ import annotations

import math
import numbers
import operator
from typing import Optional, Tuple

from . import _library


def _kind(value: object) -> str:
    return type(value).__name__


def integer(value: object, name: str, low: int, high: Optional[int] = None) -> int:
    """value as an int in low..high (no upper bound when high is None)."""
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an integer, not {_kind(value)}")
    number = operator.index(value)
    if number < low or (high is not None and number > high):
        shown = f"{low}..{high}" if high is not None else f">= {low}"
        raise ValueError(f"{name} must be {shown}, not {number}")
    return number


def real(value: object, name: str) -> float:
    """value as a float: any real number but a bool, and not NaN."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number, not {_kind(value)}")
    number = float(value)
    if math.isnan(number):
        raise ValueError(f"{name} must be a number, not NaN")
    return number


def position(value: object, name: str = "position") -> int:
    return integer(value, name, 0, _library.limits().max_position)


def window(value: object) -> Tuple[int, int]:
    """A (low, high) pair of raw positions, low <= high: the rest positions of a part."""
    if not isinstance(value, (tuple, list)) or len(value) != 2:
        raise TypeError(f"part must be None or a (low, high) pair of raw positions, "
                        f"not {value!r}")
    highest = _library.limits().max_position
    low, high = (integer(end, "part", 0, highest) for end in value)
    if low > high:
        raise ValueError(f"part must be (low, high) with low <= high, not {value!r}")
    return low, high


def speed(value: object, grip: bool = False) -> int:
    """A speed 0..5000; 1..5000 for a grip, where the jaw must get somewhere (a wait for
    its end)."""
    limits = _library.limits()
    return integer(value, "speed", limits.min_grip_speed if grip else 0, limits.max_speed)


def torque(value: object) -> int:
    """The library's torque argument: -1 for None (the gripper's own setting), else
    0..100."""
    return -1 if value is None else integer(value, "torque", 0, _library.limits().max_torque)


def degrees(value: object) -> float:
    number = real(value, "degrees")
    highest = _library.limits().full_scale_degrees
    if not 0.0 <= number <= highest:
        raise ValueError(f"degrees must be 0..{highest!r}, not {number!r}")
    return number


def timeout_ms(value: object) -> int:
    """A time-out in seconds, > 0 and at most what a C int of milliseconds holds, as
    whole milliseconds rounded up."""
    seconds = real(value, "timeout")
    if not 0.0 < seconds <= 2_147_483.0:
        raise ValueError(f"timeout must be > 0 and at most 2147483 s, not {seconds!r}")
    return max(1, math.ceil(seconds * 1000.0))


def station(value: object) -> int:
    return integer(value, "station", 0, _library.limits().max_station)


def grip_settings(contact_load: object, release_load: object, slip_distance: object,
                  no_contact_ms: object) -> Tuple[int, int, int, int]:
    """The fields of a GripSettings, each in its range (release below contact)."""
    contact = integer(contact_load, "contact_load", 1, _library.limits().max_contact_load)
    release = integer(release_load, "release_load", 0, contact - 1)
    slip = integer(slip_distance, "slip_distance", 1, _library.limits().max_position)
    wait = integer(no_contact_ms, "no_contact_ms", 1, _library.limits().max_no_contact_ms)
    return contact, release, slip, wait


def contact_load(value: object) -> int:
    return integer(value, "per_mille", 1, _library.limits().max_contact_load)


def tolerance(value: object) -> float:
    number = real(value, "tolerance")
    if not 0.0 <= number < math.inf:
        raise ValueError(f"tolerance must be >= 0 raw steps and finite, not {number!r}")
    return number
