"""Every bad argument of every public call: its exception type and its name in the text,
raised before anything reaches the gripper (the simulated one, left at raw 300)."""

import math

import pytest

import mxk7

# (call on the gripper `g`, the argument, the exception type). A bool is no number here.
CASES = [
    ("g.move(True)", "position", TypeError),
    ("g.move(1.5)", "position", TypeError),
    ("g.move('100')", "position", TypeError),
    ("g.move(None)", "position", TypeError),
    ("g.move(4096)", "position", ValueError),
    ("g.move(-1)", "position", ValueError),
    # beyond a C int: never cut to 32 bits into a valid value (2**32 + 100 would be 100)
    ("g.move(2**32 + 100)", "position", ValueError),
    ("g.move(-2**40)", "position", ValueError),
    ("g.move(100, True)", "speed", TypeError),
    ("g.move(100, 5001)", "speed", ValueError),
    ("g.move(100, 2**32 + 100)", "speed", ValueError),
    ("g.move(100, -1)", "speed", ValueError),
    ("g.move(2048, torque=False)", "torque", TypeError),
    ("g.move(100, 100, 101)", "torque", ValueError),
    ("g.move(100, 100, -1)", "torque", ValueError),
    ("g.move(100, 100, 2**32 + 50)", "torque", ValueError),
    ("g.move(100, 100, 50.0)", "torque", TypeError),
    ("g.move_angle(True)", "degrees", TypeError),
    ("g.move_angle('10')", "degrees", TypeError),
    ("g.move_angle(50)", "degrees", ValueError),
    ("g.move_angle(37.3)", "degrees", ValueError),
    ("g.move_angle(-0.001)", "degrees", ValueError),
    ("g.move_angle(math.nan)", "degrees", ValueError),
    ("g.move_angle(10, speed=5001)", "speed", ValueError),
    ("g.move_angle(10, torque=True)", "torque", TypeError),
    ("g.move_to(True)", "position", TypeError),
    ("g.move_to(4096)", "position", ValueError),
    ("g.move_to(100, speed=0)", "speed", ValueError),
    ("g.move_to(100, speed=True)", "speed", TypeError),
    ("g.move_to(100, torque=101)", "torque", ValueError),
    ("g.move_to(100, tolerance=math.nan)", "tolerance", ValueError),
    ("g.move_to(100, tolerance=-1)", "tolerance", ValueError),
    ("g.move_to(100, tolerance=math.inf)", "tolerance", ValueError),
    ("g.move_to(100, tolerance=True)", "tolerance", TypeError),
    ("g.move_to(100, tolerance='2')", "tolerance", TypeError),
    ("g.move_to(100, timeout=None)", "timeout", TypeError),
    ("g.move_to(100, timeout=True)", "timeout", TypeError),
    ("g.move_to(100, timeout=0)", "timeout", ValueError),
    ("g.move_to(100, timeout=-1)", "timeout", ValueError),
    ("g.move_to(100, timeout=math.nan)", "timeout", ValueError),
    ("g.move_to(100, timeout=math.inf)", "timeout", ValueError),
    ("g.grip(True)", "target", TypeError),
    ("g.grip(4096)", "target", ValueError),
    ("g.grip(-1)", "target", ValueError),
    ("g.grip(speed=0)", "speed", ValueError),
    ("g.grip(speed=5001)", "speed", ValueError),
    ("g.grip(speed=1.0)", "speed", TypeError),
    ("g.grip(torque=101)", "torque", ValueError),
    ("g.grip(torque=True)", "torque", TypeError),
    ("g.grip(part=1500)", "part", TypeError),
    ("g.grip(part=(1400,))", "part", TypeError),
    ("g.grip(part=(1400, 1500, 1600))", "part", TypeError),
    ("g.grip(part='ab')", "part", TypeError),
    ("g.grip(part=(1600, 1400))", "part", ValueError),
    ("g.grip(part=(-1, -1))", "part", ValueError),
    ("g.grip(part=(1400, 4096))", "part", ValueError),
    ("g.grip(part=(True, 1500))", "part", TypeError),
    ("g.grip(part=(1400.0, 1500))", "part", TypeError),
    ("g.grip(timeout=None)", "timeout", TypeError),
    ("g.grip(timeout=0)", "timeout", ValueError),
    ("g.grip(timeout=math.nan)", "timeout", ValueError),
    ("g.set_contact_load(0)", "per_mille", ValueError),
    ("g.set_contact_load(32768)", "per_mille", ValueError),
    ("g.set_contact_load(True)", "per_mille", TypeError),
    ("g.set_contact_load(100.0)", "per_mille", TypeError),
    ("g.set_grip_settings(None)", "settings", TypeError),
    ("g.set_grip_settings((100, 60, 20, 500))", "settings", TypeError),
    ("g.set_grip_settings(mxk7.GripSettings(contact_load=0))", "contact_load", ValueError),
    ("g.set_grip_settings(mxk7.GripSettings(contact_load=32768))", "contact_load", ValueError),
    ("g.set_grip_settings(mxk7.GripSettings(contact_load=100.0))", "contact_load", TypeError),
    ("g.set_grip_settings(mxk7.GripSettings(release_load=100))", "release_load", ValueError),
    ("g.set_grip_settings(mxk7.GripSettings(release_load=-1))", "release_load", ValueError),
    ("g.set_grip_settings(mxk7.GripSettings(release_load=True))", "release_load", TypeError),
    ("g.set_grip_settings(mxk7.GripSettings(slip_distance=0))", "slip_distance", ValueError),
    ("g.set_grip_settings(mxk7.GripSettings(slip_distance=4096))", "slip_distance", ValueError),
    ("g.set_grip_settings(mxk7.GripSettings(no_contact_ms=0))", "no_contact_ms", ValueError),
    ("g.set_grip_settings(mxk7.GripSettings(no_contact_ms=60001))", "no_contact_ms", ValueError),
    ("g.set_grip_settings(mxk7.GripSettings(no_contact_ms=0.5))", "no_contact_ms", TypeError),
    ("mxk7.angle(True)", "raw", TypeError),
    ("mxk7.angle(1.0)", "raw", TypeError),
    ("mxk7.angle(5000)", "raw", ValueError),
    ("mxk7.angle(-1)", "raw", ValueError),
    ("mxk7.angle(2**40)", "raw", ValueError),
    ("mxk7.position(True)", "degrees", TypeError),
    ("mxk7.position('10')", "degrees", TypeError),
    ("mxk7.position(40)", "degrees", ValueError),
    ("mxk7.position(-0.001)", "degrees", ValueError),
    ("mxk7.position(math.nan)", "degrees", ValueError),
    ("mxk7.Gripper(adapter=123)", "adapter", TypeError),
    ("mxk7.Gripper(adapter=b'eth0')", "adapter", TypeError),
    ("mxk7.Gripper(adapter='eth\\0')", "adapter", ValueError),
    ("mxk7.Gripper(dry_run=False)", "adapter", ValueError),
    ("mxk7.Gripper(adapter='')", "adapter", ValueError),
    ("mxk7.Gripper(dry_run='no')", "dry_run", TypeError),
    ("mxk7.Gripper(dry_run=1)", "dry_run", TypeError),
    ("mxk7.Gripper(station=True)", "station", TypeError),
    ("mxk7.Gripper(station=65535)", "station", ValueError),
    ("mxk7.Gripper(station=-1)", "station", ValueError),
    ("mxk7.Gripper(station=2**32)", "station", ValueError),
    ("mxk7.Gripper(master=-1)", "master", ValueError),
    ("mxk7.Gripper(master=False)", "master", TypeError),
    ("mxk7.Gripper(master='0')", "master", TypeError),
]


@pytest.fixture(scope="module")
def parked():
    with mxk7.Gripper() as opened:
        opened.move(300, 1000, 20)
        yield opened


@pytest.mark.parametrize("call, name, kind", CASES, ids=[case[0] for case in CASES])
def test_bad_argument_is_refused_by_name_before_the_gripper(parked, call, name, kind):
    before = parked.read()
    with pytest.raises(kind) as caught:
        eval(call, {"g": parked, "mxk7": mxk7, "math": math})
    assert type(caught.value) is kind  # not an mxk7.Error, not ctypes' ArgumentError
    assert str(caught.value).startswith(f"{name} must "), str(caught.value)
    assert parked.read() == before


@pytest.mark.parametrize("call", [
    "g.move(4095, 5000, 100)", "g.move(0, 0, 0)", "g.move(2048, torque=None)",
    "g.move_angle(37.24225668350351)", "g.move_angle(0)", "g.move_to(10, speed=1)",
    "g.move_to(10, tolerance=0.5, timeout=0.5)", "mxk7.angle(4095)", "mxk7.position(0)",
    "g.grip(0, 1, 0, (0, 4095), 0.5)", "g.grip(4095, 5000, 100, [4095, 4095])",
    "g.set_contact_load(1)", "g.set_contact_load(32767)",
    "g.set_grip_settings(mxk7.GripSettings(1, 0, 1, 1))",
    "g.set_grip_settings(mxk7.GripSettings(32767, 32766, 4095, 60000))",
])
def test_the_ends_of_each_range_are_taken(parked, call):
    eval(call, {"g": parked, "mxk7": mxk7})
    parked.set_grip_settings(mxk7.GripSettings())
