"""The exceptions of the package: one base class, and one subclass for each failure a
program handles in its own way."""

from __future__ import annotations

from typing import TYPE_CHECKING, Optional

if TYPE_CHECKING:
    from .status import Status

STICKY_SUFFIX = "close and reconnect"  # ends every text of a handle that has failed for good
STALE_FEEDBACK = "Stale feedback"
GRIP_TIMED_OUT = "Grip timed out; the jaw was stopped"
FAULT_PREFIX = "Gripper fault "  # "Gripper fault N during the grip"


class Error(Exception):
    """A failure of the gripper or the library, with the library's own English text.

    `status` is the last Status the package saw of this gripper before the failure, or
    None when there was none (an open, a conversion).
    """

    def __init__(self, message: str, status: Optional[Status] = None) -> None:
        super().__init__(message)
        self.status = status


class OpenError(Error):
    """The gripper could not be opened (also by Gripper.reconnect)."""


class ConnectionLost(Error):
    """The handle has failed for good (a text ending in "close and reconnect"): the
    cable, the gripper's power, its state. Nothing works on it any more; close it, or
    call Gripper.reconnect()."""


class StaleFeedback(Error):
    """The newest feedback is older than 250 ms. Transient: nothing was sent, the handle
    stays usable; wait a cycle and try again."""


class Timeout(Error):
    """A wait of a move_to or grip ran out; the jaw was stopped before this was raised."""


class GripperFault(Error):
    """The gripper reported a fault code during a move or a grip; `code` holds it
    (1..255)."""

    def __init__(self, message: str, code: int, status: Optional[Status] = None) -> None:
        super().__init__(message, status)
        self.code = code


def from_library(text: str, status: Optional[Status] = None) -> Error:
    """The exception for a failure text of a call on an open handle; a fault's code is
    the one of the status it was reported in."""
    if text.endswith(STICKY_SUFFIX):
        return ConnectionLost(text, status)
    if text == STALE_FEEDBACK:
        return StaleFeedback(text, status)
    if text == GRIP_TIMED_OUT:
        return Timeout(text, status)
    if text.startswith(FAULT_PREFIX) and status is not None and status.fault:
        return GripperFault(text, status.fault, status)
    return Error(text, status)
