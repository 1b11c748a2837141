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

    outcome  "holding"     at rest short of the target, pressing on a part inside the
                           window (any part when no window was given)
             "no_part"     the jaw reached the target: nothing between the fingers
             "wrong_part"  pressing on something outside the window
             "stopped"     at rest short of the target without pressing, or the command
                           was replaced meanwhile (another move, Gripper.stop())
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
    """The end of a move_to. At most one of `arrived` (the jaw came to rest within the
    tolerance of the target) and `held` (it presses on an object short of the target);
    neither when it stopped short without pressing on anything, or when another command
    (a move or stop from another thread) replaced this one. `status` is the feedback the
    end was judged on; `elapsed` the seconds since the call."""

    arrived: bool
    held: bool
    status: Status
    elapsed: float
