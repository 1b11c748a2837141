"""The gripper behind the bench page.

One thread, the gripper thread, opens, commands and closes the gripper, one command at a
time: a command that arrives while another runs is refused, never queued, so a click
cannot set the jaw going seconds after the user stopped looking. Stop is the exception:
it goes to the gripper at once from whichever thread asks, because it must reach a jaw
whose grip is still running. A sampler thread reads the status every cycle for the live
view and records every cycle of the last move or grip.
"""

from __future__ import annotations

import collections
import dataclasses
import queue
import threading
import time
from typing import Any, Callable, Deque, Dict, List, Optional, Tuple

from ..errors import ConnectionLost, Error, GripperFault
from ..gripper import Gripper
from ..status import Status

LIVE_SECONDS = 10.0  # what the live plot shows
REST_SECONDS = 0.1  # a record ends once the jaw has been still this long after its command
RECORD_LIMIT = 20.0  # ... or this long after its command at the latest
IDLE_PERIOD = 0.01  # status reads while nothing runs: the page draws at most 30 times a second

Sample = Tuple[float, Status]  # seconds on the station's clock, status


class Busy(Exception):
    """Refused: another command is still running."""


def status_fields(status: Optional[Status]) -> Optional[Dict[str, Any]]:
    return None if status is None else dataclasses.asdict(status)


@dataclasses.dataclass
class _Job:
    name: str
    run: Callable[[Gripper], Dict[str, Any]]
    records: bool
    needs_gripper: bool = True
    done: threading.Event = dataclasses.field(default_factory=threading.Event)
    result: Optional[Dict[str, Any]] = None
    error: Optional[BaseException] = None


class Station:
    """The one gripper of a bench server, or none while disconnected."""

    def __init__(self, opener: Callable[..., Gripper] = Gripper) -> None:
        self._opener = opener
        self._lock = threading.Condition()
        self._gripper: Optional[Gripper] = None
        self._where: Dict[str, Any] = {}
        self._busy: Optional[str] = None
        self._jobs: "queue.Queue[Optional[_Job]]" = queue.Queue()
        self._live: Deque[Tuple[int, float, Status]] = collections.deque(maxlen=20000)
        self._sequence = 0
        self._status: Optional[Status] = None
        self._holding = False
        self._sticky: Optional[str] = None
        self._fault: Optional[Dict[str, Any]] = None
        self._result: Optional[Dict[str, Any]] = None
        self._results = 0
        self._recording: Optional[List[Sample]] = None
        self._record: List[Sample] = []
        self._record_name = ""
        self._recording_name = ""
        self._record_started = 0.0
        self._records = 0
        self._record_ends = 0.0  # while recording: 0 while the command runs, then the cap
        self._still_since: Optional[float] = None
        self._started = time.monotonic()
        self._closing = False
        self._threads = [
            threading.Thread(target=self._serve_jobs, name="mxk7 gripper", daemon=True),
            threading.Thread(target=self._sample, name="mxk7 sampler", daemon=True),
        ]
        for thread in self._threads:
            thread.start()

    # ---- commands, from the server's request threads --------------------------------

    def connect(self, adapter: Optional[str], station: int, dry_run: bool) -> Dict[str, Any]:
        def run(_: Optional[Gripper]) -> Dict[str, Any]:
            self._drop_gripper()
            gripper = self._opener(adapter, station, dry_run)
            try:
                status = gripper.read()
            except BaseException:
                gripper.close()
                raise
            with self._lock:
                self._gripper = gripper
                self._status = status
                self._where = {"adapter": adapter, "station": station, "dry_run": dry_run}
                self._sticky = self._fault = None
                self._live.clear()
            return {"serial": gripper.serial, "version": gripper.version}

        return self._submit(_Job("connect", run, records=False, needs_gripper=False))

    def disconnect(self) -> Dict[str, Any]:
        def run(_: Optional[Gripper]) -> Dict[str, Any]:
            self._drop_gripper()
            return {}

        return self._submit(_Job("disconnect", run, records=False, needs_gripper=False))

    def reconnect(self) -> Dict[str, Any]:
        def run(gripper: Gripper) -> Dict[str, Any]:
            gripper.reconnect()
            with self._lock:
                self._sticky = self._fault = None
            return {"serial": gripper.serial, "version": gripper.version}

        return self._submit(_Job("reconnect", run, records=False))

    def move(self, target: int, speed: int, torque: Optional[int]) -> Dict[str, Any]:
        def run(gripper: Gripper) -> Dict[str, Any]:
            gripper.move(target, speed, torque)
            return {"outcome": "echoed"}

        return self._submit(_Job("move", run, records=True))

    def move_to(self, target: int, speed: int, torque: Optional[int]) -> Dict[str, Any]:
        def run(gripper: Gripper) -> Dict[str, Any]:
            motion = gripper.move_to(target, speed, torque)
            return {"outcome": "arrived" if motion.arrived else "held",
                    "elapsed": motion.elapsed, "status": status_fields(motion.status)}

        return self._submit(_Job("move_to", run, records=True))

    def grip(self, target: int, speed: int, torque: Optional[int],
             part: Optional[Tuple[int, int]], timeout: float) -> Dict[str, Any]:
        def run(gripper: Gripper) -> Dict[str, Any]:
            grip = gripper.grip(target=target, speed=speed, torque=torque, part=part,
                                timeout=timeout)
            return {"outcome": grip.outcome, "elapsed": grip.elapsed,
                    "status": status_fields(grip.status)}

        return self._submit(_Job("grip", run, records=True))

    def stop(self) -> Dict[str, Any]:
        """Stops the jaw where it stands, also while a move or grip runs."""
        with self._lock:
            gripper = self._gripper
        if gripper is None:
            raise Error("No gripper is connected")
        gripper.stop()
        return {"outcome": "stopped"}

    def release(self) -> None:
        """Stops the jaw and closes the gripper: the page was closed. The server stays."""
        self._drop_gripper()

    def shutdown(self) -> None:
        """Stops the jaw, closes the gripper and ends the threads."""
        with self._lock:
            self._closing = True
            gripper, self._gripper = self._gripper, None
            self._lock.notify_all()
        self._stop_and_close(gripper)
        self._jobs.put(None)
        for thread in self._threads:
            thread.join(timeout=20)

    # ---- what the page shows -------------------------------------------------------

    def view(self, after: int) -> Tuple[Dict[str, Any], List[Tuple[float, Status]], int]:
        """The state, the samples newer than sequence number `after` (at most the last
        LIVE_SECONDS), and the newest sequence number."""
        with self._lock:
            newest = self._sequence
            samples = []
            for n, t, s in reversed(self._live):  # the new ones are at the end
                if n <= after:
                    break
                samples.append((t, s))
            samples.reverse()
            gripper = self._gripper
            state = {
                "connected": gripper is not None,
                "where": dict(self._where) if gripper is not None else None,
                "serial": gripper.serial if gripper is not None else None,
                "version": gripper.version if gripper is not None else None,
                "busy": self._busy,
                "holding": self._holding,
                "sticky": self._sticky,
                "fault": self._fault,
                "result": self._result,
                "record": {"id": self._records, "command": self._record_name,
                           "count": len(self._record)},
                "status": status_fields(self._status) if gripper is not None else None,
                "now": time.monotonic() - self._started,
            }
        if samples and samples[-1][0] - samples[0][0] > LIVE_SECONDS:
            since = samples[-1][0] - LIVE_SECONDS
            samples = [sample for sample in samples if sample[0] >= since]
        return state, samples, newest

    def newest(self) -> int:
        with self._lock:
            return self._sequence

    def record(self) -> Tuple[str, List[Sample]]:
        """The command and the samples of the last recorded move or grip, the time in
        seconds from the command."""
        with self._lock:
            return self._record_name, list(self._record)

    # ---- inside ------------------------------------------------------------------

    def _submit(self, job: _Job) -> Dict[str, Any]:
        with self._lock:
            if self._closing:
                raise Error("The bench is shutting down")
            if self._busy:
                raise Busy(f"Refused: {self._busy} is still running; wait for it to end "
                           "or press Stop")
            if job.needs_gripper and self._gripper is None:
                raise Error("No gripper is connected")
            if job.needs_gripper and self._sticky and job.name != "reconnect":
                raise Error(f"Refused: the connection is lost ({self._sticky}); press "
                            "Reconnect")
            self._busy = job.name
            self._fault = None if job.records else self._fault
        self._jobs.put(job)
        job.done.wait()
        if job.error is not None:
            raise job.error
        assert job.result is not None
        return job.result

    def _serve_jobs(self) -> None:
        while True:
            job = self._jobs.get()
            if job is None:
                return
            started = time.monotonic()
            with self._lock:
                gripper = self._gripper
                if job.records:
                    self._recording = []
                    self._recording_name = job.name
                    self._record_started = started
                    self._record_ends = 0.0
                    self._still_since = None
            try:
                job.result = job.run(gripper)  # type: ignore[arg-type]
            except BaseException as e:  # handed to the request thread, which reports it
                job.error = e
            elapsed = time.monotonic() - started
            with self._lock:
                if job.records and self._recording is not None:
                    self._record_ends = time.monotonic() + RECORD_LIMIT
                if job.error is not None and isinstance(job.error, ConnectionLost):
                    self._sticky = str(job.error)
                self._results += 1
                self._result = self._summary(job, elapsed)
                self._busy = None
            job.done.set()

    def _summary(self, job: _Job, elapsed: float) -> Dict[str, Any]:
        summary: Dict[str, Any] = {"id": self._results, "command": job.name,
                                   "elapsed": elapsed}
        if job.error is None:
            summary.update(ok=True, **(job.result or {}))
            return summary
        summary.update(ok=False, outcome="failed", text=str(job.error))
        status = job.error.status if isinstance(job.error, Error) else None
        if isinstance(status, Status):
            summary["status"] = status_fields(status)
        if isinstance(job.error, GripperFault):
            summary["fault"] = job.error.code
        return summary

    def _sample(self) -> None:
        due = time.monotonic()
        while True:
            with self._lock:
                if self._closing:
                    return
                gripper = self._gripper
                period = IDLE_PERIOD
                if gripper is not None and (self._busy or self._recording is not None):
                    period = gripper.cycle
                if gripper is None or self._sticky:
                    self._lock.wait(0.05)
                    due = time.monotonic()
                    continue
            try:
                status = gripper.read()
                holding = gripper.holding()
            except Error as e:
                status = None
                with self._lock:
                    if gripper is self._gripper and isinstance(e, ConnectionLost):
                        self._sticky = str(e)
                        self._holding = False
            now = time.monotonic()
            if status is not None:
                with self._lock:
                    if gripper is self._gripper:
                        self._publish(now, status, holding)
            # On a schedule rather than a pause after each read, so that the reads keep
            # the cycle's pace; after a stall it starts afresh instead of catching up.
            due = max(due + period, now)
            time.sleep(max(0.0, due - time.monotonic()))

    def _publish(self, now: float, status: Status, holding: bool) -> None:
        self._sequence += 1
        self._status = status
        self._holding = bool(holding)
        self._live.append((self._sequence, now - self._started, status))
        if status.fault and self._fault is None:
            self._fault = {"code": status.fault, "status": status_fields(status)}
        if self._recording is None:
            return
        self._recording.append((now - self._record_started, status))
        if status.moving:
            self._still_since = None
        elif self._still_since is None:
            self._still_since = now
        ended = self._record_ends and (now - (self._still_since or now) >= REST_SECONDS or
                                       now >= self._record_ends)
        if ended:
            self._record, self._recording = self._recording, None
            self._record_name = self._recording_name
            self._records += 1

    def _drop_gripper(self) -> None:
        with self._lock:
            gripper, self._gripper = self._gripper, None
            self._holding = False
            self._status = None
        self._stop_and_close(gripper)

    @staticmethod
    def _stop_and_close(gripper: Optional[Gripper]) -> None:
        if gripper is None:
            return
        try:
            gripper.stop()
        except Error:
            pass  # a lost connection cannot stop the jaw; closing is all that is left
        gripper.close()
