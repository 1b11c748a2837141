"""One open gripper, physical or simulated."""

from __future__ import annotations

import contextlib
import ctypes
import threading
import weakref
from typing import Any, Callable, Iterator, List, Optional, Tuple

from . import _arguments, _library
from .errors import (CLOSED, KIND_INVALID_ARGUMENT, Error, InvalidArgument, OpenError,
                     from_library, kind_of)
from .grip_settings import GripSettings
from .motion import OUTCOMES, Grip, Motion
from .status import Status


class _Handle:
    """The library's handle, closed only once no call on it is running any more.

    The C interface leaves that to its caller; here it is kept, so that close() from one
    thread cannot free the handle under a read or move of another. A grip or move_to in
    progress is not waited out: close() stops the jaw, which ends it "stopped". A call
    after close() raises InvalidArgument("Invalid device handle") without reaching the
    library.
    """

    STOP_REPEAT = 0.05  # seconds: a stop placed before a grip's own command does not end it

    def __init__(self, library: Any, pointer: Optional[int]) -> None:
        self._library = library
        self._pointer = pointer
        self._calls = 0
        self._motions = 0  # the calls among them that wait for the jaw (grip, move_to)
        self._idle = threading.Condition()

    @contextlib.contextmanager
    def use(self, motion: bool = False) -> Iterator[int]:
        with self._idle:
            pointer = self._pointer
            if not pointer:
                raise InvalidArgument(CLOSED, None, KIND_INVALID_ARGUMENT)
            self._calls += 1
            self._motions += motion
        try:
            yield pointer
        finally:
            with self._idle:
                self._calls -= 1
                self._motions -= motion
                self._idle.notify_all()

    def close(self) -> None:
        with self._idle:
            pointer, self._pointer = self._pointer, None
        while True:
            with self._idle:
                if self._calls == 0:
                    break
                motions = self._motions
            if pointer and motions:
                # Repeated until the motion has ended: one queued behind it, or one that
                # had not placed its command yet, is stopped in its turn.
                self._library.mxk7_stop(pointer, None)
            with self._idle:
                self._idle.wait_for(lambda: self._calls == 0, self.STOP_REPEAT)
        if pointer:
            self._library.mxk7_close(pointer)


class Gripper:
    """An MX-K7 gripper, opened on construction and closed by close() or a with block.

    adapter  capture adapter name (see list_adapters()) of a physical gripper, a str
    station  its position on the EtherCAT line, 0..65534 (the EtherCAT line: 0..198)
    dry_run  True for the simulated gripper (no adapter, driver or hardware), False for a
             physical one; None (the default): simulated when no adapter is given
    master   index of the master, >= 0 (otherwise unused)

    Opening blocks for at most about 8 s; it raises OpenError with the library's text.
    At most one physical gripper can be open per process; simulated ones are unlimited.
    Other failures raise Error or one of its subclasses with the library's text. The
    methods may be called from several threads; blocking calls let other Python threads
    run meanwhile. Every call on a closed gripper raises InvalidArgument (a ValueError)
    with the library's text "Invalid device handle"; its identity strings stay readable.

    `serial` and `version` are the gripper's identity strings ("" when it reports none);
    `cycle` is the period in seconds at which the library refreshes the status.
    """

    def __init__(self, adapter: Optional[str] = None, station: int = 0,
                 dry_run: Optional[bool] = None, master: int = 0) -> None:
        if adapter is not None and not isinstance(adapter, str):
            raise TypeError(f"adapter must be a str or None, not {type(adapter).__name__}")
        if dry_run is not None and not isinstance(dry_run, bool):
            raise TypeError(f"dry_run must be True, False or None, not {type(dry_run).__name__}")
        if dry_run is None:
            dry_run = adapter is None
        if not dry_run and not adapter:
            raise ValueError("adapter must name a capture adapter for a physical gripper "
                             "(dry_run=False)")
        if adapter is not None and "\0" in adapter:
            raise ValueError("adapter must not contain a NUL character")
        self._station = _arguments.station(station)
        self._master = _arguments.integer(master, "master", 0, 2**31 - 1)
        self.adapter = adapter
        self.station = self._station
        self.dry_run = dry_run
        self._library = _library.get()
        self._last: Optional[Status] = None
        self._reconnecting = threading.Lock()
        self.serial = ""
        self.version = ""
        self._handle = self._open()
        self._finalizer = weakref.finalize(self, self._handle.close)

    def _open(self) -> _Handle:
        adapter = (self.adapter or "").encode("utf-8", "surrogateescape")
        error = _library.error_buffer()
        pointer = self._library.mxk7_open(self._master, self._station, adapter,
                                          1 if self.dry_run else 0, error)
        if not pointer:
            # Every failure of an open is an OpenError; its kind tells which step failed.
            text = _library.text(error)
            raise OpenError(text, None, kind_of(text))
        serial = ctypes.create_string_buffer(_library.INFO_SIZE)
        version = ctypes.create_string_buffer(_library.INFO_SIZE)
        self._library.mxk7_info(pointer, serial, version)
        self.serial = _library.text(serial)
        self.version = _library.text(version)
        # The library refreshes the status every cycle: 1 ms simulated, 10 ms EtherCAT.
        self.cycle = self._library.mxk7_cycle_period_us(pointer, None) / 1e6
        return _Handle(self._library, pointer)

    def __enter__(self) -> Gripper:
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __repr__(self) -> str:
        kind = "simulated" if self.dry_run else f"adapter={self.adapter!r} station={self.station}"
        return f"<mxk7.Gripper {kind} serial={self.serial!r}>"

    def close(self) -> None:
        """Stops the cycle thread, takes a physical gripper out of operation and frees the
        handle. A grip or move_to in progress on another thread is ended at once: the jaw
        is stopped, and that call returns its result, outcome "stopped". Other calls in
        progress (each at most about 2 s) are waited for. Idempotent."""
        self._handle.close()

    def reconnect(self) -> None:
        """Closes the handle (if still open, as close() does: a grip or move_to in progress
        ends "stopped") and opens the gripper again with the same arguments, as after
        ConnectionLost. Blocks like opening (at most about 8 s); raises OpenError when
        the gripper cannot be opened yet, and may then be called again. Calls from other
        threads meanwhile raise InvalidArgument("Invalid device handle") or use the new
        handle."""
        with self._reconnecting:
            self._handle.close()
            self._finalizer.detach()
            self._handle = self._open()
            self._finalizer = weakref.finalize(self, self._handle.close)

    def _failure(self, error: ctypes.Array[ctypes.c_char]) -> Error:
        return from_library(_library.text(error), self._last)

    def read(self) -> Status:
        """The newest status; does not wait for the bus. Raises StaleFeedback (transient),
        ConnectionLost (the handle has failed for good) or InvalidArgument (a closed
        gripper)."""
        error = _library.error_buffer()
        record = _library.CStatus()
        with self._handle.use() as pointer:
            result = self._library.mxk7_read(pointer, ctypes.byref(record), error)
        if result != 0:
            raise self._failure(error)
        status = Status.from_c(record)
        self._last = status
        return status

    def move(self, position: int, speed: int = 1000, torque: Optional[int] = None) -> None:
        """Commands a move and returns once the gripper echoes it (at most about 2 s); the
        jaw is then still on its way (see move_to).

        position  target, raw 0..4095 (0 open, 4095 closed)
        speed     0..5000, in 0.001 of the full stroke per second
        torque    torque limit 0..100 %, or None for the gripper's own setting
        """
        self._move(_arguments.position(position), _arguments.speed(speed),
                   _arguments.torque(torque))

    def _move(self, position: int, speed: int, torque: int) -> None:
        error = _library.error_buffer()
        with self._handle.use() as pointer:
            result = self._library.mxk7_move(pointer, position, speed, torque, error)
        if result != 0:
            raise self._failure(error)

    def move_angle(self, degrees: float, speed: int = 1000,
                   torque: Optional[int] = None) -> None:
        """move() to a closing angle of 0..37.24225668350351 degrees."""
        target = int(self._library.mxk7_position(_arguments.degrees(degrees)))
        self.move(target, speed, torque)

    def move_to(self, position: int, speed: int = 1000, torque: Optional[int] = None,
                tolerance: float = 2, timeout: float = 15.0) -> Motion:
        """Moves and waits until the library has judged how the move ended; returns a
        Motion.

        position   target, raw 0..4095; speed 1..5000 (at speed 0 a move never ends);
                   torque 0..100 % or None
        tolerance  kept for older callers (a number >= 0) and not used: the library
                   judges arrival itself, within 2 raw steps of the target
        timeout    seconds, > 0

        The move is judged as a grip with any part (see grip()): Motion.arrived is the
        verdict "no_part" (the jaw settled at the target without pressing), Motion.held
        the verdict "holding" (it presses on an object short of it). Neither when it
        stopped short without contact ("stopped"), or when another command replaced this
        one. A fault raises GripperFault; no end within `timeout` raises Timeout once the
        jaw has been stopped. Ctrl+C (KeyboardInterrupt) stops the jaw before it leaves.
        """
        target = _arguments.position(position)
        arguments = (target, _arguments.speed(speed, grip=True), _arguments.torque(torque))
        _arguments.tolerance(tolerance)
        grip = self._grip(*arguments, -1, -1, _arguments.timeout_ms(timeout))
        return Motion(grip.outcome == "no_part", grip.outcome == "holding", grip.status,
                      grip.elapsed)

    def grip(self, target: int = 4095, speed: int = 500, torque: Optional[int] = None,
             part: Optional[Tuple[int, int]] = None, timeout: float = 15.0) -> Grip:
        """Closes (or opens) towards `target` and returns the library's verdict on what the
        jaw met, a Grip: "holding", "no_part", "wrong_part" or "stopped".

        target   raw 0..4095, beyond the part so that the jaw stops on it
        speed    1..5000, in 0.001 of the full stroke per second
        torque   torque limit 0..100 %, or None for the gripper's own setting
        part     (low, high): the rest positions, raw and inclusive, of the right part;
                 None accepts any part
        timeout  seconds, > 0

        The verdict comes once the jaw has settled on the part: about 30 ms (at most about
        50 ms) after it comes to rest there on EtherCAT, later on a soft part that still
        gives. The rules, and the settings that tune them, are grip_settings()'s.
        A fault raises GripperFault; no verdict within `timeout` raises Timeout once the
        jaw has been stopped; Ctrl+C (KeyboardInterrupt) stops the jaw before it leaves.
        After "holding", holding() tells whether the part is still held.
        """
        window = (-1, -1) if part is None else _arguments.window(part)
        return self._grip(_arguments.position(target, "target"), _arguments.speed(speed, grip=True),
                          _arguments.torque(torque), *window, _arguments.timeout_ms(timeout))

    def _grip(self, target: int, speed: int, torque: int, low: int, high: int,
              timeout_ms: int) -> Grip:
        result = _library.CGripResult()
        result.size = ctypes.sizeof(_library.CGripResult)
        error = _library.error_buffer()
        answer: List[int] = []
        valid: List[bool] = []

        def call() -> None:
            with self._handle.use(motion=True) as pointer:
                valid.append(bool(pointer))
                answer.append(self._library.mxk7_grip(pointer, target, speed, torque, low, high,
                                                      timeout_ms, ctypes.byref(result), error))

        self._blocking(call)
        # With a handle, the library describes the newest feedback it saw in the record.
        if valid[0]:
            self._last = Status.from_c(result.status)
        if answer[0] != 0:
            raise self._failure(error)
        return Grip(OUTCOMES[result.outcome], Status.from_c(result.status),
                    result.elapsed_ms / 1000.0)

    def _blocking(self, call: Callable[[], None]) -> None:
        """Runs a blocking library call. On the main thread it runs in a helper thread, so
        that Ctrl+C is taken at once: the jaw is stopped, which ends the call, and the
        KeyboardInterrupt leaves only then."""
        if threading.current_thread() is not threading.main_thread():
            call()
            return
        failure: List[BaseException] = []
        # The call's end is told by an event, not by the thread: a join that Ctrl+C
        # interrupts can leave a running thread reported as ended.
        ended = threading.Event()

        def run() -> None:
            try:
                call()
            except BaseException as e:  # handed to the waiting thread
                failure.append(e)
            finally:
                ended.set()

        threading.Thread(target=run, name="mxk7 call", daemon=True).start()
        try:
            while not ended.wait(0.05):
                pass
        except BaseException:
            # Stopped until the call has ended: a stop that came before the call placed
            # its own command would not end it.
            while True:
                with contextlib.suppress(Error):
                    self.stop()
                if ended.wait(0.1):
                    break
            raise
        if failure:
            raise failure[0]

    def holding(self) -> bool:
        """Whether the part of the last grip that ended "holding" is still held. The
        library watches every feedback: the jaw moving on towards the target by more than
        slip_distance from where it settled, the load falling below release_load on two
        feedbacks in a row, or a fault code ends it; so does any later move or grip (not
        stop(), which keeps a held part squeezed). Does not block. Raises StaleFeedback,
        ConnectionLost or Error like read()."""
        error = _library.error_buffer()
        with self._handle.use() as pointer:
            result = self._library.mxk7_holding(pointer, error)
        if result < 0:
            raise self._failure(error)
        return bool(result)

    def stop(self) -> None:
        """Stops the jaw without letting go, and returns once the gripper echoes it (at
        most about 2 s): a held part stays squeezed (nothing is sent); a moving jaw halts
        just ahead of where it is, never driven back; a jaw at rest keeps pressing where it
        stands. A grip or move_to waiting in another thread then ends "stopped"."""
        error = _library.error_buffer()
        with self._handle.use() as pointer:
            result = self._library.mxk7_stop(pointer, error)
        if result != 0:
            raise self._failure(error)

    def set_contact_load(self, per_mille: int) -> None:
        """The load, 1..32767 per mille, from which the jaw counts as pressing on a part
        (100 when opened), with release_load set to 60 % of it; applies from the next
        feedback on, also to a grip or holding watch in progress, and until the gripper is
        closed (reconnect() restores the defaults). See set_grip_settings()."""
        value = _arguments.contact_load(per_mille)
        error = _library.error_buffer()
        with self._handle.use() as pointer:
            result = self._library.mxk7_set_contact_load(pointer, value, error)
        if result != 0:
            raise self._failure(error)

    def grip_settings(self) -> GripSettings:
        """The grip judgement's settings of this gripper (the defaults when opened). Does
        not block. Raises Error on a closed gripper."""
        record = _library.CGripSettings()
        record.size = ctypes.sizeof(_library.CGripSettings)
        error = _library.error_buffer()
        with self._handle.use() as pointer:
            result = self._library.mxk7_get_grip_settings(pointer, ctypes.byref(record), error)
        if result != 0:
            raise self._failure(error)
        return GripSettings(record.contact_load, record.release_load, record.slip_distance,
                            record.no_contact_ms)

    def set_grip_settings(self, settings: GripSettings) -> None:
        """Replaces the grip judgement's settings (see GripSettings for each one and its
        range); they apply from the next feedback on, also to a grip or holding watch in
        progress, and until the gripper is closed (reconnect() restores the defaults).
        Raises TypeError or ValueError for a bad record before anything is changed."""
        if not isinstance(settings, GripSettings):
            raise TypeError(f"settings must be a GripSettings, not {type(settings).__name__}")
        contact, release, slip, wait = _arguments.grip_settings(
            settings.contact_load, settings.release_load, settings.slip_distance,
            settings.no_contact_ms)
        record = _library.CGripSettings(ctypes.sizeof(_library.CGripSettings), contact, release,
                                        slip, wait)
        error = _library.error_buffer()
        with self._handle.use() as pointer:
            result = self._library.mxk7_set_grip_settings(pointer, ctypes.byref(record), error)
        if result != 0:
            raise self._failure(error)
