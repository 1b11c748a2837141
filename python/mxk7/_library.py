"""The C library: where it is found, its eight functions, and its error texts."""

import ctypes
import operator
import os
import sys
import threading

try:
    from . import _config
except ImportError:  # a source checkout: nothing was installed beside the package
    _config = None

ERROR_SIZE = 256  # the library's error buffers
INFO_SIZE = 128  # mxk7_info's two strings

_INT_MIN = -(2**31)
_INT_MAX = 2**31 - 1


class Error(Exception):
    """A failure of the gripper or the library, with the library's own English text.

    `status` is the last Status seen when a wait for the jaw failed, else None.
    """

    def __init__(self, message, status=None):
        super().__init__(message)
        self.status = status


class CStatus(ctypes.Structure):
    """mxk7_status: ten C ints."""

    _fields_ = [
        (name, ctypes.c_int)
        for name in (
            "command", "fault", "position", "target", "speed",
            "current", "load", "voltage", "temperature", "moving",
        )
    ]


ADAPTER_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_void_p)

_SIGNATURES = {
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
}

_loaded = None
_load_lock = threading.Lock()


def _default_name():
    return "mxk7.dll" if sys.platform == "win32" else "libmxk7.so.1"


def _installed_beside():
    """The library installed together with this package, if it is there."""
    if _config is None or _config.library is None:
        return None
    path = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                         _config.library))
    return path if os.path.isfile(path) else None


def location():
    """What get() loads: $MXK7_LIBRARY, else the library installed with the package,
    else the loader's default name."""
    return os.environ.get("MXK7_LIBRARY") or _installed_beside() or _default_name()


def get():
    """The loaded library with its prototypes; loads it on first use. Raises Error."""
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
                entry = getattr(library, function)
                entry.restype = result
                entry.argtypes = arguments
            _loaded = library
        return _loaded


def error_buffer():
    return ctypes.create_string_buffer(ERROR_SIZE)


def text(buffer):
    """A string the library wrote into one of our buffers."""
    return buffer.value.decode("utf-8", "replace")


def c_int(value):
    """An integer argument for the library (TypeError for anything but an integer).

    A value that a C int cannot hold is outside every range of the interface; it goes
    over as INT_MIN, which each function rejects with its own text, rather than being cut
    to 32 bits into a value that might be accepted.
    """
    value = operator.index(value)
    return value if _INT_MIN <= value <= _INT_MAX else _INT_MIN
