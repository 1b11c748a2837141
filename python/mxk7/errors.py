"""The exceptions of the package: one base class, and one subclass for each kind of
failure that a program handles in its own way. The library tells the kind of each of its
texts (mxk7_error_kind); the package matches no text itself."""

from __future__ import annotations

from typing import TYPE_CHECKING, Dict, Optional, Type

if TYPE_CHECKING:
    from .status import Status

# The library's kinds of failure text (MXK7_ERROR_... of mxk7.h).
KIND_UNKNOWN = 0
KIND_INVALID_ARGUMENT = 1
KIND_OPEN_CAPTURE = 2
KIND_OPEN_ADAPTER = 3
KIND_OPEN_SLAVE = 4
KIND_OPEN_IDENTITY = 5
KIND_OPEN_ACTIVATION = 6
KIND_CONNECTION_LOST = 7
KIND_STALE_FEEDBACK = 8
KIND_TIMEOUT = 9
KIND_GRIPPER_FAULT = 10
KIND_NOT_SUPPORTED = 11

# What every call on a closed Gripper raises, as InvalidArgument: the library's own text
# for a handle that is not (or no longer) open.
CLOSED = "Invalid device handle"


class Error(Exception):
    """A failure of the gripper or the library, with the library's own English text.

    `status` is the last Status the package saw of this gripper before the failure, or
    None when there was none (an open, a conversion). `kind` is the library's kind of
    the text (one of the KIND_ constants of mxk7.errors; KIND_UNKNOWN for a text of the
    package's own).
    """

    def __init__(self, message: str, status: Optional[Status] = None,
                 kind: int = KIND_UNKNOWN) -> None:
        super().__init__(message)
        self.status = status
        self.kind = kind


class InvalidArgument(Error, ValueError):
    """The library refused an argument, or the gripper is closed ("Invalid device
    handle"); nothing was done. Also a ValueError."""


class OpenError(Error):
    """The gripper could not be opened (also by Gripper.reconnect), or the capture
    library or adapter needed for that is missing."""


class ConnectionLost(Error):
    """The handle has failed for good (a text ending in "close and reconnect"): the
    cable, the gripper's power, its state. Nothing works on it any more; close it, or
    call Gripper.reconnect()."""


class StaleFeedback(Error):
    """The newest feedback is older than 250 ms. Transient: nothing was sent, the handle
    stays usable; wait a cycle and try again."""


class Timeout(Error):
    """A wait of a move_to or grip ran out: the jaw was stopped before this was raised, or
    nothing was sent while another command held the handle."""


class GripperFault(Error):
    """The gripper reported a fault code during a move or a grip; `code` holds it
    (1..255), taken from the status the library reported with it (0 without one)."""

    def __init__(self, message: str, code: int, status: Optional[Status] = None,
                 kind: int = KIND_GRIPPER_FAULT) -> None:
        super().__init__(message, status, kind)
        self.code = code


class NotSupported(Error):
    """The operation is not available for this gripper."""


# The class of each kind; a kind not named here (KIND_UNKNOWN, or one of a newer library)
# raises Error.
CLASSES: Dict[int, Type[Error]] = {
    KIND_INVALID_ARGUMENT: InvalidArgument,
    KIND_OPEN_CAPTURE: OpenError,
    KIND_OPEN_ADAPTER: OpenError,
    KIND_OPEN_SLAVE: OpenError,
    KIND_OPEN_IDENTITY: OpenError,
    KIND_OPEN_ACTIVATION: OpenError,
    KIND_CONNECTION_LOST: ConnectionLost,
    KIND_STALE_FEEDBACK: StaleFeedback,
    KIND_TIMEOUT: Timeout,
    KIND_GRIPPER_FAULT: GripperFault,
    KIND_NOT_SUPPORTED: NotSupported,
}


def kind_of(text: str) -> int:
    """The library's kind of a failure text (mxk7_error_kind)."""
    from . import _library

    return int(_library.get().mxk7_error_kind(text.encode("utf-8", "surrogateescape")))


def from_library(text: str, status: Optional[Status] = None) -> Error:
    """The exception for a failure text of the library, of the class of its kind; a
    fault's code is the one of the status it was reported in."""
    kind = kind_of(text)
    cls = CLASSES.get(kind, Error)
    if cls is GripperFault:
        return GripperFault(text, status.fault if status is not None else 0, status, kind)
    return cls(text, status, kind)
