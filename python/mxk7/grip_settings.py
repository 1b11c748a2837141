"""The settings of a gripper's grip judgement (mxk7_grip_settings; see "Gripping parts" in
mxk7.h), one record per open gripper."""

from __future__ import annotations

import dataclasses


@dataclasses.dataclass(frozen=True)
class GripSettings:
    """What the library counts as contact, as a lost part and as a stopped jaw. The
    defaults are the library's own when a gripper opens; change one field with
    dataclasses.replace(gripper.grip_settings(), ...).

    contact_load   per mille of load in the grip's direction that enters contact,
                   1..32767 (default 100)
    release_load   per mille below which contact ends, during a grip and while holding
                   (on 2 consecutive feedbacks); 0..contact_load-1 (default 60)
    slip_distance  raw steps the jaw may move on towards the target from where it settled
                   before a held part counts as lost, 1..4095 (default 20)
    no_contact_ms  milliseconds a jaw rests short of the target without contact, the load
                   not rising, before a grip ends "stopped", 1..60000 (default 500)
    """

    contact_load: int = 100
    release_load: int = 60
    slip_distance: int = 20
    no_contact_ms: int = 500
