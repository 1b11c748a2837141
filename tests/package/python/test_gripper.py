"""The Python API on the simulated gripper: values, texts and life cycle of a Gripper."""

import dataclasses
import os
import sys
import threading

import pytest

import mxk7



def test_version_is_the_projects():
    assert mxk7.__version__ == os.environ["MXK7_TEST_VERSION"]


def test_a_new_simulated_gripper(gripper):
    assert gripper.dry_run and gripper.adapter is None
    assert (gripper.serial, gripper.version) == ("SIM-0001", "MX-K7-SIM_V1.0")
    status = gripper.read()
    assert status == mxk7.Status(command=0xA0, fault=0, position=0, target=0, speed=0,
                                 current=0, load=0, voltage=120, temperature=25, moving=0)
    assert status.angle == 0.0
    with pytest.raises(dataclasses.FrozenInstanceError):
        status.position = 1


@pytest.mark.parametrize("torque, code", [(50, 0xAA), (None, 0xA1), (0, 0xAA)])
def test_move_is_echoed(gripper, torque, code):
    gripper.move(2048, 1000, torque)
    status = gripper.read()
    assert (status.command, status.position, status.target) == (code, 2048, 2048)
    assert status.angle == pytest.approx(18.6257, abs=1e-4)


def test_move_angle_converts_degrees(gripper):
    gripper.move_angle(10.0)
    assert gripper.read().position == 1100


def test_every_call_on_a_closed_gripper_raises_one_text():
    with mxk7.Gripper() as gripper:
        gripper.move(100)
    gripper.close()  # idempotent
    for call in (gripper.read, lambda: gripper.move(100), lambda: gripper.move_to(100),
                 gripper.grip, gripper.holding, gripper.stop,
                 lambda: gripper.set_contact_load(200), gripper.grip_settings,
                 lambda: gripper.set_grip_settings(mxk7.GripSettings())):
        with pytest.raises(mxk7.InvalidArgument, match="^Invalid device handle$") as caught:
            call()
        assert isinstance(caught.value, ValueError)
        assert caught.value.kind == mxk7.errors.KIND_INVALID_ARGUMENT
    assert gripper.serial == "SIM-0001"  # the identity stays readable


def test_move_to_arrives(gripper):
    motion = gripper.move_to(3000, speed=2000, torque=40)
    assert (motion.arrived, motion.held) == (True, False)
    assert (motion.status.position, motion.status.command) == (3000, 0xAA)
    assert 0 <= motion.elapsed < 1


def test_a_grip_on_the_simulated_gripper_finds_no_part(gripper):
    grip = gripper.grip(3000, speed=1000, torque=30, part=(1400, 1600))
    assert isinstance(grip, mxk7.Grip) and grip.outcome == "no_part" and not grip
    assert (grip.status.position, grip.status.target, grip.status.command) == (3000, 3000, 0xAA)
    assert 0 <= grip.elapsed < 1
    assert gripper.holding() is False
    gripper.set_contact_load(250)
    assert gripper.grip(0).outcome == "no_part"


def test_stop_holds_the_jaw_where_it_stands(gripper):
    gripper.move(1000, 1000, 40)
    gripper.stop()
    status = gripper.read()
    assert (status.position, status.target, status.command) == (1000, 1000, 0xAA)


def test_grip_results_are_truthy_only_while_holding():
    status = mxk7.Status(command=0xAA, fault=0, position=1500, target=4095, speed=0,
                         current=300, load=300, voltage=120, temperature=25, moving=0)
    assert [bool(mxk7.Grip(outcome, status, 0.1)) for outcome in
            ("holding", "no_part", "wrong_part", "stopped")] == [True, False, False, False]


def test_reconnect_opens_again_with_the_same_arguments(gripper):
    gripper.move(2000)
    gripper.reconnect()
    status = gripper.read()
    assert (status.position, status.command) == (0, 0xA0)  # a fresh simulated gripper
    assert (gripper.serial, gripper.dry_run) == ("SIM-0001", True)
    gripper.close()
    gripper.reconnect()  # also after close
    assert gripper.read().position == 0


def test_simulated_grippers_are_independent():
    with mxk7.Gripper() as first, mxk7.Gripper(dry_run=True, adapter="ignored") as second:
        first.move(1000)
        second.move(2000)
        assert (first.read().position, second.read().position) == (1000, 2000)


def test_close_waits_for_a_call_in_another_thread():
    gripper = mxk7.Gripper()
    failures = []
    started = threading.Event()

    def keep_moving():
        try:
            while True:
                gripper.move_to(4095 if gripper.read().position < 2000 else 0)
                started.set()
        except mxk7.Error as e:
            failures.append(str(e))

    worker = threading.Thread(target=keep_moving)
    worker.start()
    assert started.wait(10)
    gripper.close()
    worker.join(10)
    assert not worker.is_alive()
    assert failures == ["Invalid device handle"]


def test_the_cycle_and_the_limits_are_the_librarys(gripper):
    assert gripper.cycle == 0.001  # simulated; EtherCAT's 0.01 in test_grip.py
    limits = mxk7.limits()
    assert (limits.max_position, limits.max_speed, limits.min_grip_speed, limits.max_torque,
            limits.max_station, limits.max_contact_load) == (4095, 5000, 1, 100, 65534, 32767)
    assert limits.full_scale_degrees == 37.24225668350351
    assert (limits.stale_feedback, limits.open_timeout, limits.echo_timeout) == (0.25, 8.0, 2.0)
    assert limits.max_no_contact_ms == 60000
    with mxk7.Gripper(station=limits.max_station) as last:
        assert last.station == 65534
    with pytest.raises(ValueError, match="station must be 0..65534"):
        mxk7.Gripper(station=65535)


def test_conversions():
    assert mxk7.angle(0) == 0.0
    assert mxk7.angle(4095) == 37.24225668350351
    assert mxk7.angle(2048) == pytest.approx(18.6257, abs=1e-4)
    cases = {0.0: 0, 37.24225668350351: 4095, 10.0: 1100, 18.62: 2047, 0.0045: 0}
    assert {degrees: mxk7.position(degrees) for degrees in cases} == cases
    assert all(mxk7.position(mxk7.angle(raw)) == raw for raw in range(4096))


def test_list_adapters():
    adapters = mxk7.list_adapters()
    assert isinstance(adapters, list)
    for adapter in adapters:
        assert isinstance(adapter, mxk7.Adapter)
        assert adapter.name and isinstance(adapter.description, str)


def test_physical_open_failure_has_the_librarys_text():
    with pytest.raises(mxk7.OpenError) as caught:
        mxk7.Gripper(adapter="mxk7-no-such-adapter")
    text = str(caught.value)
    if sys.platform == "win32":
        assert text == "Unable to open Npcap interface" or text.startswith("Npcap unavailable: ")
    else:  # libpcap's own reason after the adapter's name (without root: no permission)
        assert (text.startswith("Unable to open libpcap interface mxk7-no-such-adapter: ")
                or text.startswith("libpcap unavailable: "))


def test_grip_settings_are_the_librarys(gripper):
    assert gripper.grip_settings() == mxk7.GripSettings(100, 60, 20, 500)
    chosen = dataclasses.replace(mxk7.GripSettings(), release_load=80, slip_distance=35)
    gripper.set_grip_settings(chosen)
    assert gripper.grip_settings() == chosen
    gripper.set_contact_load(50)  # the leave threshold follows at the defaults' ratio
    assert gripper.grip_settings() == mxk7.GripSettings(50, 30, 35, 500)
    with pytest.raises(dataclasses.FrozenInstanceError):
        chosen.contact_load = 1
    gripper.reconnect()
    assert gripper.grip_settings() == mxk7.GripSettings()
