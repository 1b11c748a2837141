"""The C library: where it is found, its functions' prototypes, and its progress lines."""

from __future__ import annotations

import ctypes
import logging
import operator
import os
import sys
import threading
from typing import Any, Dict, List, Optional, Tuple

from .errors import Error


ERROR_SIZE = 256  # the library's error buffers
INFO_SIZE = 128  # mxk7_info's two strings

_INT_MIN = -(2**31)
_INT_MAX = 2**31 - 1

logger = logging.getLogger("mxk7")


class CStatus(ctypes.Structure):
    """mxk7_status: ten C ints."""

    _fields_ = [
        (name, ctypes.c_int)
        for name in (
            "command", "fault", "position", "target", "speed",
            "current", "load", "voltage", "temperature", "moving",
        )
    ]


class CGripResult(ctypes.Structure):
    """mxk7_grip_result: its own size, the verdict, and the status it was made on."""

    _fields_ = [
        ("size", ctypes.c_int), ("outcome", ctypes.c_int), ("position", ctypes.c_int),
        ("load", ctypes.c_int), ("elapsed_ms", ctypes.c_int), ("status", CStatus),
    ]


class CGripSettings(ctypes.Structure):
    """mxk7_grip_settings: its own size, then the judgement's four settings."""

    _fields_ = [("size", ctypes.c_uint)] + [
        (name, ctypes.c_int)
        for name in ("contact_load", "release_load", "slip_distance", "no_contact_ms")
    ]


class CLimits(ctypes.Structure):
    """mxk7_limits: its own size, the arguments' ranges and the library's fixed times."""

    _fields_ = [
        ("size", ctypes.c_uint), ("max_position", ctypes.c_int), ("max_speed", ctypes.c_int),
        ("min_grip_speed", ctypes.c_int), ("max_torque", ctypes.c_int),
        ("max_station", ctypes.c_int), ("max_contact_load", ctypes.c_int),
        ("full_scale_degrees", ctypes.c_double), ("stale_feedback_ms", ctypes.c_int),
        ("open_timeout_ms", ctypes.c_int), ("echo_timeout_ms", ctypes.c_int),
        ("max_no_contact_ms", ctypes.c_int),
    ]


SCAN_TEXT_SIZE = 256  # mxk7_slave_info's long strings
SCAN_PORTS = 4


class CPortInfo(ctypes.Structure):
    """mxk7_port_info: eight C ints."""

    _fields_ = [
        (name, ctypes.c_int)
        for name in (
            "present", "link", "loop_closed", "communication", "invalid_frames",
            "rx_errors", "forwarded_errors", "lost_links",
        )
    ]


class CSlaveInfo(ctypes.Structure):
    """mxk7_slave_info, as the library fills it (its size first)."""

    _fields_ = [
        ("size", ctypes.c_uint),
        ("adapter", ctypes.c_char * SCAN_TEXT_SIZE),
        ("adapter_description", ctypes.c_char * SCAN_TEXT_SIZE),
        ("position", ctypes.c_int), ("station_address", ctypes.c_int),
        ("al_state", ctypes.c_int), ("al_error", ctypes.c_int),
        ("al_status_code", ctypes.c_int),
        ("al_state_name", ctypes.c_char * 16), ("al_status_text", ctypes.c_char * 96),
        ("vendor_id", ctypes.c_uint), ("product_code", ctypes.c_uint),
        ("revision", ctypes.c_uint), ("serial_number", ctypes.c_uint),
        ("device_name", ctypes.c_char * SCAN_TEXT_SIZE),
        ("sii_read", ctypes.c_int), ("is_gripper", ctypes.c_int),
        ("processing_unit_errors", ctypes.c_int), ("pdi_errors", ctypes.c_int),
        ("ports", CPortInfo * SCAN_PORTS),
        ("problem", ctypes.c_char * SCAN_TEXT_SIZE),
    ]


SCAN_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.POINTER(CSlaveInfo), ctypes.c_void_p)
ADAPTER_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_void_p)
PROGRESS_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_void_p)

# One entry per export of the library (library/exports.txt; a test compares the two).
_Signature = Tuple[Any, List[Any]]
_SIGNATURES: Dict[str, _Signature] = {
    "mxk7_open": (ctypes.c_void_p,
                  [ctypes.c_int, ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p]),
    "mxk7_close": (None, [ctypes.c_void_p]),
    "mxk7_read": (ctypes.c_int, [ctypes.c_void_p, ctypes.POINTER(CStatus), ctypes.c_char_p]),
    "mxk7_info": (None, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p]),
    "mxk7_move": (ctypes.c_int,
                  [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_char_p]),
    "mxk7_angle": (ctypes.c_double, [ctypes.c_int]),
    "mxk7_position": (ctypes.c_int, [ctypes.c_double]),
    "mxk7_list_adapters": (ctypes.c_int, [ADAPTER_CALLBACK, ctypes.c_void_p, ctypes.c_char_p]),
    "mxk7_set_progress_callback": (ctypes.c_int,
                                   [PROGRESS_CALLBACK, ctypes.c_void_p, ctypes.c_char_p]),
    "mxk7_grip": (ctypes.c_int,
                  [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                   ctypes.c_int, ctypes.c_int, ctypes.POINTER(CGripResult), ctypes.c_char_p]),
    "mxk7_holding": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_char_p]),
    "mxk7_stop": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_char_p]),
    "mxk7_set_contact_load": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p]),
    "mxk7_get_grip_settings": (ctypes.c_int, [ctypes.c_void_p, ctypes.POINTER(CGripSettings),
                                              ctypes.c_char_p]),
    "mxk7_set_grip_settings": (ctypes.c_int, [ctypes.c_void_p, ctypes.POINTER(CGripSettings),
                                              ctypes.c_char_p]),
    "mxk7_error_kind": (ctypes.c_int, [ctypes.c_char_p]),
    "mxk7_get_limits": (ctypes.c_int, [ctypes.POINTER(CLimits), ctypes.c_char_p]),
    "mxk7_cycle_period_us": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_char_p]),
    "mxk7_scan": (ctypes.c_int,
                  [ctypes.c_char_p, SCAN_CALLBACK, ctypes.c_void_p, ctypes.c_char_p]),
}

_loaded: Optional[ctypes.CDLL] = None
_load_lock = threading.Lock()


def _log_progress(line: Optional[bytes], _user: Optional[int]) -> None:
    # An exception must not cross into the library's open; logging reports its own.
    try:
        logger.debug("%s", (line or b"").decode("utf-8", "replace"))
    except Exception:  # pragma: no cover - a handler's fault, reported by logging itself
        pass


# Kept for the life of the process: the library calls it from every later open.
_PROGRESS = PROGRESS_CALLBACK(_log_progress)


def _default_name() -> str:
    return "mxk7.dll" if sys.platform == "win32" else "libmxk7.so.1"


def _installed_beside() -> Optional[str]:
    """The library installed together with this package, if it is there."""
    try:
        from ._config import library
    except ImportError:  # a source checkout: nothing was installed beside the package
        return None
    if library is None:
        return None
    path = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                         library))
    return path if os.path.isfile(path) else None


def location() -> str:
    """What get() loads: $MXK7_LIBRARY, else the library installed with the package,
    else the loader's default name."""
    return os.environ.get("MXK7_LIBRARY") or _installed_beside() or _default_name()


def get() -> Any:
    """The loaded library with its prototypes; loads it on first use and sends its
    progress lines to the logger "mxk7" (DEBUG). Raises Error when it cannot be loaded
    or is not an mxk7 library of this version (an export missing)."""
    global _loaded
    with _load_lock:
        if _loaded is None:
            name = location()
            try:
                library = ctypes.CDLL(name)
            except OSError as e:
                raise Error(f"Cannot load the mxk7 library {name}: {e} "
                            "(MXK7_LIBRARY may name it)") from None
            for function, (result, arguments) in _SIGNATURES.items():
                try:
                    entry = getattr(library, function)
                except AttributeError:
                    raise Error(f"{name} is not an mxk7 library of this package's version "
                                f"{_version()}: it lacks {function} (MXK7_LIBRARY may "
                                "name another)") from None
                entry.restype = result
                entry.argtypes = arguments
            library.mxk7_set_progress_callback(_PROGRESS, None, None)
            _loaded = library
        return _loaded


_limits: Optional[CLimits] = None


def limits() -> CLimits:
    """The library's mxk7_limits, read once."""
    global _limits
    if _limits is None:
        record = CLimits()
        record.size = ctypes.sizeof(CLimits)
        error = error_buffer()
        if get().mxk7_get_limits(ctypes.byref(record), error) != 0:
            raise Error(text(error))
        _limits = record
    return _limits


def _version() -> str:
    from . import __version__

    return str(__version__)


def error_buffer() -> ctypes.Array[ctypes.c_char]:
    return ctypes.create_string_buffer(ERROR_SIZE)


def text(buffer: ctypes.Array[ctypes.c_char]) -> str:
    """A string the library wrote into one of our buffers."""
    return buffer.value.decode("utf-8", "replace")


def c_int(value: int) -> int:
    """An integer argument for the library, already checked by the caller.

    A value that a C int cannot hold goes over as INT_MIN, which each function rejects
    with its own text, rather than being cut to 32 bits into a value that might be
    accepted.
    """
    value = operator.index(value)
    return value if _INT_MIN <= value <= _INT_MAX else _INT_MIN


