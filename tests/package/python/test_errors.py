"""Every failure text of the library reaches the program as the exception class of its
kind (the library's mxk7_error_kind), with the text as its message and the last status
seen; the texts come from a stand-in for the library that answers each call with the text
it is given."""

import subprocess
import sys

import pytest

import mxk7
import mxk7._library

STICKY = ["Slave offline or no longer in OP; close and reconnect",
          "Missing valid PDO feedback for 3 consecutive cycles; close and reconnect",
          "Target echo timed out; close and reconnect",
          "Some other bus failure; close and reconnect"]
OPEN_TEXTS = ["Invalid master, physical position or dry_run",
              "Physical EtherCAT master already open in this process",
              "Timed out waiting for OP, complete working counter and valid K7 feedback",
              "Windows requires an Npcap adapter name", "Npcap unavailable: no libpcap",
              "Unable to open Npcap interface",
              "libpcap needs an adapter name: the network interface of the gripper, such as eth0",
              "libpcap unavailable: libpcap is unavailable. Install libpcap (the package "
              "libpcap0.8 on Debian and Ubuntu), then retry EtherCAT. Loader error: none.",
              "Unable to open libpcap interface eth0: No such device exists",
              "Selected EtherCAT position not found",
              "Slave did not reach PRE-OP", "Selected slave is not Zentrak1",
              "Invalid PDO assignment", "Unexpected PDO map", "Extra PDO is not empty",
              "Cannot select single-slot assignment", "SyncManager configuration failed",
              "Cannot reach SAFE-OP", "Initial PDO write failed", "Cannot reach OP"]


class Library:
    """The real library's conversions; the calls on a handle answer as scripted: the
    first read_errors fail each read, and every other call fails with `error` when it is
    set. A grip reports a status with the fault code `fault`."""

    def __init__(self, real):
        self.real = real
        self.open_error = None
        self.read_errors = []  # the next reads fail with these texts, then they succeed
        self.error = None
        self.fault = 0

    def __getattr__(self, name):
        return getattr(self.real, name)

    def mxk7_open(self, master, station, adapter, dry_run, error):
        if self.open_error:
            error.value = self.open_error.encode()
            return None
        return 1

    def mxk7_info(self, pointer, serial, version):
        serial.value, version.value = b"SN-1", b"V-1"

    def mxk7_close(self, pointer):
        pass

    def mxk7_cycle_period_us(self, pointer, error):
        return 1000

    def mxk7_read(self, pointer, record, error):
        if self.read_errors:
            error.value = self.read_errors.pop(0).encode()
            return -1
        record._obj.position = 1234
        return 0

    def _answer(self, error):
        if self.error:
            error.value = self.error.encode()
            return -1
        return 0

    def mxk7_move(self, pointer, position, speed, torque, error):
        return self._answer(error)

    def mxk7_grip(self, pointer, target, speed, torque, low, high, timeout, result, error):
        result._obj.status.position, result._obj.status.fault = 2222, self.fault
        result._obj.outcome = 1
        return self._answer(error)

    def mxk7_stop(self, pointer, error):
        return self._answer(error)

    def mxk7_holding(self, pointer, error):
        return self._answer(error)

    def mxk7_set_contact_load(self, pointer, per_mille, error):
        return self._answer(error)


@pytest.fixture
def library(monkeypatch):
    stand_in = Library(mxk7._library.get())
    monkeypatch.setattr(mxk7._library, "get", lambda: stand_in)
    return stand_in


@pytest.mark.parametrize("text", OPEN_TEXTS)
def test_open_failures_are_open_errors(library, text):
    library.open_error = text
    with pytest.raises(mxk7.OpenError) as caught:
        mxk7.Gripper()
    assert (str(caught.value), caught.value.status) == (text, None)
    assert caught.value.kind == mxk7._library.get().mxk7_error_kind(text.encode())
    assert caught.value.kind != mxk7.errors.KIND_UNKNOWN


CALLS = {"read": lambda g: g.read(), "move": lambda g: g.move(100),
         "holding": lambda g: g.holding(), "stop": lambda g: g.stop(),
         "set_contact_load": lambda g: g.set_contact_load(200)}
GRIPS = {"grip": lambda g: g.grip(), "move_to": lambda g: g.move_to(100)}
COMMON = [
    *((text, mxk7.ConnectionLost) for text in STICKY),
    ("Stale feedback", mxk7.StaleFeedback),
    ("Invalid device handle", mxk7.InvalidArgument),
    ("A text of no kind", mxk7.Error),
]


@pytest.mark.parametrize("call", CALLS)
@pytest.mark.parametrize("text, kind", [
    *COMMON,
    ("Invalid handle or feedback pointer", mxk7.InvalidArgument),
    ("position 0..4095, speed 0..5000, torque -1 or 0..100 required", mxk7.InvalidArgument),
    ("contact load 1..32767 per mille required", mxk7.InvalidArgument),
])
def test_call_failures_have_their_class_and_the_last_status_seen(library, call, text, kind):
    gripper = mxk7.Gripper()
    library.read_errors = [text]
    library.error = text
    with pytest.raises(kind) as caught:
        CALLS[call](gripper)
    assert type(caught.value) is kind and isinstance(caught.value, mxk7.Error)
    assert (str(caught.value), caught.value.status) == (text, None)  # nothing seen yet

    library.read_errors = []
    seen = gripper.read()
    library.read_errors = [text]
    with pytest.raises(kind) as caught:
        CALLS[call](gripper)
    assert caught.value.status == seen and seen.position == 1234


@pytest.mark.parametrize("call", GRIPS)
@pytest.mark.parametrize("text, fault, kind", [
    *((text, 0, kind) for text, kind in COMMON),
    ("Gripper fault 23 during the grip", 23, mxk7.GripperFault),
    ("Grip timed out; the jaw was stopped", 0, mxk7.Timeout),
    ("Invalid grip result record", 0, mxk7.InvalidArgument),
    ("target 0..4095, speed 1..5000, torque -1 or 0..100, part window in 0..4095 or -1,-1, "
     "timeout_ms above 0 required", 0, mxk7.InvalidArgument),
])
def test_grip_failures_have_their_class_and_the_status_of_the_grip(library, call, text,
                                                                    fault, kind):
    gripper = mxk7.Gripper()
    library.error, library.fault = text, fault
    with pytest.raises(kind) as caught:
        GRIPS[call](gripper)
    assert type(caught.value) is kind and str(caught.value) == text
    assert (caught.value.status.position, caught.value.status.fault) == (2222, fault)
    if kind is mxk7.GripperFault:
        assert caught.value.code == 23


def test_every_class_is_an_error_importable_from_the_package():
    for kind in (mxk7.InvalidArgument, mxk7.OpenError, mxk7.ConnectionLost,
                 mxk7.StaleFeedback, mxk7.Timeout, mxk7.GripperFault, mxk7.NotSupported):
        assert issubclass(kind, mxk7.Error) and kind.__name__ in mxk7.__all__
    fault = mxk7.GripperFault("Gripper fault 23 during the grip", 23)
    assert (fault.code, fault.status, str(fault)) == (23, None, "Gripper fault 23 during the grip")


def test_a_library_without_the_exports_is_named(tmp_path):
    other = "libm.so.6"
    code = "import mxk7\ntry:\n    mxk7.Gripper()\nexcept mxk7.Error as e:\n    print(e)"
    run = subprocess.run([sys.executable, "-B", "-c", code], capture_output=True, text=True,
                         timeout=60, env={**__import__("os").environ, "MXK7_LIBRARY": other})
    assert run.returncode == 0, run.stderr
    assert run.stdout.startswith(f"{other} is not an mxk7 library of this package's version ")
    assert "it lacks mxk7_open" in run.stdout
