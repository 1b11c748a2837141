"""The gripper's feedback as Python sees it."""

from __future__ import annotations

import dataclasses

from . import _library


@dataclasses.dataclass(frozen=True)
class Status:
    """The newest feedback of a gripper, with the C header's field names and units."""

    command: int  # command code being executed: 0xA0 query, 0xA1 move, 0xAA move with torque
    fault: int  # 0 = no fault, else the gripper's fault code 1..255
    position: int  # present jaw position, raw 0..4095 (0 open, 4095 closed)
    target: int  # target the gripper works towards, raw 0..4095
    speed: int  # present speed, -2048..2047, gripper units
    current: int  # motor current in mA
    load: int  # load in per mille
    voltage: int  # supply voltage in 0.1 V (120 = 12.0 V)
    temperature: int  # degrees Celsius
    moving: int  # 1 while the jaw moves, else 0
    angle: float = dataclasses.field(init=False)  # closing angle of position, degrees

    def __post_init__(self) -> None:
        # The library's own conversion: NaN, not an exception, for a position a gripper
        # should never report.
        object.__setattr__(self, "angle", float(_library.get().mxk7_angle(self.position)))

    @classmethod
    def from_c(cls, record: _library.CStatus) -> Status:
        return cls(*(int(getattr(record, name)) for name, _ in _library.CStatus._fields_))
