"""One open gripper, physical or simulated."""

import contextlib
import ctypes
import threading
import time
import weakref

from . import _library
from ._library import Error
from .functions import position as _position
from .motion import MotionWatch
from .status import Status


class _Handle:
    """The library's handle, closed only once no call on it is running any more.

    The C interface leaves that to its caller; here it is kept, so that close() from one
    thread cannot free the handle under a read or move of another. A call after close()
    hands the library a null handle, which it answers with its own text.
    """

    def __init__(self, library, pointer):
        self._library = library
        self._pointer = pointer
        self._calls = 0
        self._idle = threading.Condition()

    @contextlib.contextmanager
    def use(self):
        with self._idle:
            pointer = self._pointer
            if pointer:
                self._calls += 1
        try:
            yield pointer
        finally:
            if pointer:
                with self._idle:
                    self._calls -= 1
                    self._idle.notify_all()

    def close(self):
        with self._idle:
            pointer, self._pointer = self._pointer, None
            self._idle.wait_for(lambda: self._calls == 0)
        if pointer:
            self._library.mxk7_close(pointer)


class Gripper:
    """An MX-K7 gripper, opened on construction and closed by close() or a with block.

    adapter  capture adapter name (see list_adapters()) of a physical gripper
    station  its position on the EtherCAT line, from 0
    dry_run  True for the simulated gripper (no adapter, driver or hardware); by default
             True when no adapter is given
    master   index of the master, >= 0 (otherwise unused)

    Opening blocks for at most about 8 s. At most one physical gripper can be open per
    process; simulated ones are unlimited. Every failure raises Error with the library's
    text. The methods may be called from several threads; blocking calls let other
    Python threads run meanwhile.

    `serial` and `version` are the gripper's identity strings ("" when it reports none);
    `cycle` is the period in seconds at which the library refreshes the status.
    """

    def __init__(self, adapter=None, station=0, dry_run=None, master=0):
        if dry_run is None:
            dry_run = adapter is None
        self.adapter = adapter
        self.station = station
        self.dry_run = bool(dry_run)
        # The library refreshes the status every cycle: 1 ms simulated, 10 ms EtherCAT.
        self.cycle = 0.001 if self.dry_run else 0.010
        library = _library.get()
        if isinstance(adapter, str):
            adapter = adapter.encode("utf-8", "surrogateescape")
        error = _library.error_buffer()
        pointer = library.mxk7_open(_library.c_int(master), _library.c_int(station),
                                    adapter or b"", 1 if self.dry_run else 0, error)
        if not pointer:
            raise Error(_library.text(error))
        self._handle = _Handle(library, pointer)
        self._library = library
        weakref.finalize(self, self._handle.close)
        serial = ctypes.create_string_buffer(_library.INFO_SIZE)
        version = ctypes.create_string_buffer(_library.INFO_SIZE)
        library.mxk7_info(pointer, serial, version)
        self.serial = _library.text(serial)
        self.version = _library.text(version)

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        self.close()

    def __repr__(self):
        kind = "simulated" if self.dry_run else f"adapter={self.adapter!r} station={self.station}"
        return f"<mxk7.Gripper {kind} serial={self.serial!r}>"

    def close(self):
        """Stops the cycle thread, takes a physical gripper out of operation and frees the
        handle. Waits for calls in progress on other threads. Idempotent."""
        self._handle.close()

    def read(self):
        """The newest status; does not wait for the bus. Raises Error, for example
        "Stale feedback" (transient) or a sticky "...; close and reconnect"."""
        error = _library.error_buffer()
        status = _library.CStatus()
        with self._handle.use() as pointer:
            result = self._library.mxk7_read(pointer, ctypes.byref(status), error)
        if result != 0:
            raise Error(_library.text(error))
        return Status(*(getattr(status, name) for name, _ in _library.CStatus._fields_))

    def move(self, position, speed=1000, torque=None):
        """Commands a move and returns once the gripper echoes it (at most about 2 s); the
        jaw is then still on its way (see move_to).

        position  target, raw 0..4095 (0 open, 4095 closed)
        speed     0..5000, in 0.001 of the full stroke per second
        torque    torque limit 0..100 %, or None for the gripper's own setting
        """
        torque = -1 if torque is None else torque
        arguments = [_library.c_int(value) for value in (position, speed, torque)]
        error = _library.error_buffer()
        with self._handle.use() as pointer:
            result = self._library.mxk7_move(pointer, *arguments, error)
        if result != 0:
            raise Error(_library.text(error))

    def move_angle(self, degrees, speed=1000, torque=None):
        """move() to a closing angle of 0..37.24225668350351 degrees."""
        self.move(_position(degrees), speed, torque)

    def move_to(self, position, speed=1000, torque=None, tolerance=2, timeout=15.0):
        """Moves and waits until the move has ended; returns a Motion.

        The move ends when the jaw stands within `tolerance` raw steps of `position`
        (Motion.arrived), or has come to rest short of it with no fault, which is how a
        gripper holding an object looks (Motion.held; see mxk7.motion for "come to rest").
        A fault, or no end within `timeout` seconds, raises Error with the last status in
        its `status`.
        """
        return self._follow(position, speed, torque, tolerance, timeout, None)

    def _follow(self, position, speed, torque, tolerance, timeout, observe):
        """move_to, calling observe(seconds since the move was sent, status) for each
        status read, once per cycle."""
        if tolerance < 0 or not timeout >= 0:
            raise ValueError("tolerance and timeout must not be negative")
        started = time.monotonic()
        self.move(position, speed, torque)
        watch = MotionWatch(position, tolerance, started)
        while True:
            status = self.read()
            now = time.monotonic()
            if observe:
                observe(now - started, status)
            if status.fault:
                raise Error(f"Gripper fault {status.fault} during the move", status)
            motion = watch.judge(status, now)
            if motion:
                return motion
            if now - started >= timeout:
                raise Error(f"The jaw neither arrived nor came to rest within {timeout:g} s",
                            status)
            time.sleep(self.cycle)
