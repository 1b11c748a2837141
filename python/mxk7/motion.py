"""How a move ends: the jaw arrives at its target, or comes to rest short of it.

A gripper holding an object looks like a jaw that has come to rest short of its target
without a fault. "Come to rest" is read from the feedback alone: every status read over
the last REST_TIME seconds (ten cycles of the EtherCAT bus) shows the moving flag 0 and
a position within REST_STEPS raw steps of the first of them. A held object is therefore
reported about REST_TIME after the jaw stops, plus one cycle. A jaw that shows no motion
at all for REST_TIME after the move was echoed (already clamped on the object, or speed
0) counts as at rest too.
"""

from __future__ import annotations

import dataclasses
from typing import Optional, Tuple

from .status import Status

REST_TIME = 0.1  # seconds
REST_STEPS = 1  # raw steps of encoder noise allowed while at rest


@dataclasses.dataclass(frozen=True)
class Motion:
    """The end of a move_to: exactly one of `arrived` (the jaw stands within the
    tolerance of the target) and `held` (it came to rest short of it, no fault).
    `status` is the last status read; `elapsed` the seconds since the move was sent."""

    arrived: bool
    held: bool
    status: Status
    elapsed: float


class MotionWatch:
    """Judges the statuses of one move, read in order, until it has ended."""

    def __init__(self, target: int, tolerance: float, started: float) -> None:
        self._target = target
        self._tolerance = tolerance
        self._started = started
        # time and position of the first still status of a run
        self._still_since: Optional[Tuple[float, int]] = None

    def judge(self, status: Status, now: float) -> Optional[Motion]:
        """The Motion once the move has ended with this status, else None. The arrival
        test is the demo's: moving flag 0 and within the tolerance of the target."""
        if not status.moving and abs(status.position - self._target) <= self._tolerance:
            return Motion(True, False, status, now - self._started)
        if status.moving:
            self._still_since = None
        elif (self._still_since is None or
              abs(status.position - self._still_since[1]) > REST_STEPS):
            self._still_since = (now, status.position)
        elif now - self._still_since[0] >= REST_TIME:
            return Motion(False, True, status, now - self._started)
        return None
