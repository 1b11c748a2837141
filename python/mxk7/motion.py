"""How a move or a grip ended, as the library judged it on its cycle thread from every
feedback (see "Gripping parts" in mxk7.h): the package reports that verdict and never
judges the feedback itself."""

from __future__ import annotations

import dataclasses

from .status import Status

# The library's outcomes (MXK7_GRIP_...) by their Python names.
OUTCOMES = {1: "holding", 2: "no_part", 3: "wrong_part", 4: "stopped"}


@dataclasses.dataclass(frozen=True)
class Grip:
    """The verdict of Gripper.grip.

    outcome  "holding"     settled in contact with a part, at a rest position inside the
                           window (any part when no window was given)
             "no_part"     the jaw settled at the target without pressing: nothing
                           between the fingers
             "wrong_part"  settled in contact outside the window
             "stopped"     at rest short of the target without contact for no_contact_ms
                           (GripSettings), or the command was replaced meanwhile (another
                           move, Gripper.stop())
    status   the feedback the verdict was made on
    elapsed  seconds from the call to the verdict

    bool(grip) is True only for "holding".
    """

    outcome: str
    status: Status
    elapsed: float

    def __bool__(self) -> bool:
        return self.outcome == "holding"


@dataclasses.dataclass(frozen=True)
class Motion:
    """The end of a move_to, from the library's verdict. At most one of `arrived` (the jaw
    settled at the target without pressing: "no_part") and `held` (it presses on an object
    short of the target: "holding"); neither when it stopped short without contact, or
    when another command (a move or stop from another thread) replaced this one. `status` is the feedback the
    end was judged on; `elapsed` the seconds since the call."""

    arrived: bool
    held: bool
    status: Status
    elapsed: float
