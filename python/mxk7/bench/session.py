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
import csv
import dataclasses
import datetime
import io
import queue
import threading
import time
from typing import Any, Callable, Deque, Dict, List, Optional, Tuple

from .. import __version__
from ..errors import ConnectionLost, Error, GripperFault
from ..gripper import Gripper
from ..recipe import Recipe
from ..status import Status
from .repeatability import summary

LIVE_SECONDS = 10.0  # what the live plot shows
REST_SECONDS = 0.1  # a record ends once the jaw has been still this long after its command
RECORD_LIMIT = 20.0  # ... or this long after its command at the latest
IDLE_PERIOD = 0.01  # status reads while nothing runs: the page draws at most 30 times a second

LOG_LIMIT = 5000  # events kept for the page and the report
RECORDS_KEPT = 20  # recorded moves and grips the commissioning report carries

Sample = Tuple[float, Status]  # seconds on the session's clock, status


@dataclasses.dataclass
class Record:
    """Every cycle of one move or grip, with what was asked and how it ended."""

    command: str = ""
    samples: List[Sample] = dataclasses.field(default_factory=list)
    parameters: Dict[str, Any] = dataclasses.field(default_factory=dict)
    outcome: str = ""
    serial: str = ""
    started: str = ""  # wall-clock time of the command, ISO 8601


def wall_clock() -> str:
    return datetime.datetime.now().astimezone().isoformat(timespec="milliseconds")


def move_outcome(motion: Any) -> str:
    """The library's verdict on a move_to: arrived, holding (pressing on something short of
    the target), or stopped (short of it without contact, or replaced by another command)."""
    return "arrived" if motion.arrived else "holding" if motion.held else "stopped"


class Busy(Exception):
    """Refused: another command is still running."""


def status_fields(status: Optional[Status]) -> Optional[Dict[str, Any]]:
    return None if status is None else dataclasses.asdict(status)


@dataclasses.dataclass
class _Job:
    name: str
    run: Callable[[Gripper], Dict[str, Any]]
    records: bool  # its status of every cycle becomes the record
    needs_gripper: bool = True
    moves: Optional[bool] = None  # it moves the jaw (logged, stopped when it fails); records
    parameters: Dict[str, Any] = dataclasses.field(default_factory=dict)
    done: threading.Event = dataclasses.field(default_factory=threading.Event)
    result: Optional[Dict[str, Any]] = None
    error: Optional[BaseException] = None

    def __post_init__(self) -> None:
        if self.moves is None:
            self.moves = self.records


class GripperSession:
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
        self._fault_cleared: Optional[Dict[str, Any]] = None
        self._result: Optional[Dict[str, Any]] = None
        self._results = 0
        self._recording: Optional[Record] = None
        self._record = Record()
        self._kept: Deque[Record] = collections.deque(maxlen=RECORDS_KEPT)
        self._record_started = 0.0
        self._records = 0
        self._record_ends = 0.0  # while recording: 0 while the command runs, then the cap
        self._still_since: Optional[float] = None
        self._events: Deque[Tuple[str, float, str, str]] = collections.deque(maxlen=LOG_LIMIT)
        self._event_count = 0
        self.extra_report: Callable[[], Dict[str, Any]] = dict
        self._progress: Optional[Dict[str, int]] = None
        self._part_lost = -1
        self._aborted = False
        self.repeatability: Optional[Dict[str, Any]] = None
        self._started = time.monotonic()
        self._closing = False
        self._threads = [
            threading.Thread(target=self._serve_jobs, name="mxk7 gripper", daemon=True),
            threading.Thread(target=self._sample, name="mxk7 sampler", daemon=True),
        ]
        for thread in self._threads:
            thread.start()

    def now(self) -> float:
        """Seconds on the session's clock, which the page's deadlines are given in."""
        return time.monotonic() - self._started

    # ---- commands, from the server's request threads --------------------------------

    def connect(self, adapter: Optional[str], station: int, dry_run: bool) -> Dict[str, Any]:
        """Opens the gripper; the one connected so far stays until the new one is open,
        and where only one physical gripper can be open at a time, it is opened again
        when the new one cannot be."""
        def run(_: Optional[Gripper]) -> Dict[str, Any]:
            with self._lock:
                old, where = self._gripper, dict(self._where)
            new_where = {"adapter": adapter, "station": station, "dry_run": dry_run}
            try:
                gripper = self._open(adapter, station, dry_run)
            except Error as first:
                if old is None or dry_run or where.get("dry_run"):
                    raise
                # Only one physical gripper per process: let the old one go and try again,
                # and put it back if the new one does not come up either.
                self._drop_gripper()
                try:
                    gripper = self._open(adapter, station, dry_run)
                except Error as second:
                    try:
                        self._adopt(self._open(where["adapter"], where["station"], False),
                                    where)
                        back = f"; {where['adapter']}, station {where['station']} is " \
                               "connected again"
                    except Error as third:
                        back = f"; {where['adapter']} could not be connected again: {third}"
                    raise Error(f"{second}{back}", second.status) from first
                self._adopt(gripper, new_where)
            else:
                self._adopt(gripper, new_where)
                if old is not None:
                    self._drop_gripper(old)
            self.log("connect", "connected to " + (
                "the simulated gripper" if dry_run else f"{adapter}, station {station}") +
                f", serial {gripper.serial}, software {gripper.version}")
            return {"serial": gripper.serial, "version": gripper.version}

        return self._submit(_Job("connect", run, records=False, needs_gripper=False))

    def _open(self, adapter: Optional[str], station: int, dry_run: bool) -> Gripper:
        gripper = self._opener(adapter, station, dry_run)
        try:
            gripper.read()
        except BaseException:
            gripper.close()
            raise
        return gripper

    def _adopt(self, gripper: Gripper, where: Dict[str, Any]) -> None:
        with self._lock:
            self._gripper = gripper
            self._status = gripper.read()
            self._where = where
            self._sticky = self._fault = self._fault_cleared = None
            self._live.clear()

    def disconnect(self) -> Dict[str, Any]:
        def run(_: Optional[Gripper]) -> Dict[str, Any]:
            self._drop_gripper()
            self.log("disconnect", "disconnected")
            return {}

        return self._submit(_Job("disconnect", run, records=False, needs_gripper=False))

    def reconnect(self) -> Dict[str, Any]:
        def run(gripper: Gripper) -> Dict[str, Any]:
            gripper.reconnect()
            with self._lock:
                self._sticky = self._fault = self._fault_cleared = None
            self.log("connect", "reconnected")
            return {"serial": gripper.serial, "version": gripper.version}

        return self._submit(_Job("reconnect", run, records=False))

    def move(self, target: int, speed: int, torque: Optional[int]) -> Dict[str, Any]:
        def run(gripper: Gripper) -> Dict[str, Any]:
            gripper.move(target, speed, torque)
            return {"outcome": "echoed", "target": target}

        return self._submit(_Job("move", run, records=True, parameters={
            "target": target, "speed": speed, "torque": torque}))

    def move_to(self, target: int, speed: int, torque: Optional[int]) -> Dict[str, Any]:
        def run(gripper: Gripper) -> Dict[str, Any]:
            motion = gripper.move_to(target, speed, torque)
            return {"outcome": move_outcome(motion), "elapsed": motion.elapsed,
                    "status": status_fields(motion.status)}

        return self._submit(_Job("move_to", run, records=True, parameters={
            "target": target, "speed": speed, "torque": torque}))

    def grip(self, target: int, speed: int, torque: Optional[int],
             part: Optional[Tuple[int, int]], timeout: float,
             settings: Optional[Any] = None) -> Dict[str, Any]:
        def run(gripper: Gripper) -> Dict[str, Any]:
            if settings is not None:
                gripper.set_grip_settings(settings)
            grip = gripper.grip(target=target, speed=speed, torque=torque, part=part,
                                timeout=timeout)
            return {"outcome": grip.outcome, "elapsed": grip.elapsed,
                    "status": status_fields(grip.status)}

        return self._submit(_Job("grip", run, records=True, parameters={
            "target": target, "speed": speed, "torque": torque,
            "part": list(part) if part else None, "timeout": timeout,
            **({"settings": dataclasses.asdict(settings)} if settings is not None else {})}))

    def run_recipe(self, recipe: Recipe) -> Dict[str, Any]:
        def run(gripper: Gripper) -> Dict[str, Any]:
            grip = recipe.grip(gripper)
            return {"outcome": grip.outcome, "elapsed": grip.elapsed,
                    "status": status_fields(grip.status), "recipe": recipe.name}

        parameters = {"recipe": recipe.name, **recipe.to_json()}
        del parameters["name"]
        return self._submit(_Job("grip", run, records=True, parameters=parameters))

    def repeat(self, recipe: Recipe, count: int) -> Dict[str, Any]:
        """Grips `count` times with the recipe, going back to where the jaw stood before
        each grip; Stop ends the test after the grip in progress."""
        def run(gripper: Gripper) -> Dict[str, Any]:
            start = gripper.read().position
            grips: List[Dict[str, Any]] = []
            for done in range(count):
                with self._lock:
                    if self._aborted:
                        break
                    self._progress = {"done": done, "count": count}
                if done:
                    gripper.move_to(start, max(recipe.speed, 1000))
                began = self.now()
                grip = recipe.grip(gripper)
                ended = self.now()
                load, current = self._peaks(began, ended)
                grips.append({"outcome": grip.outcome, "position": grip.status.position,
                              "elapsed": round(grip.elapsed, 4), "peak_load": load,
                              "peak_current": current})
                self.log("verdict", f"repeatability grip {done + 1} of {count}: {grip.outcome}"
                         f" at {grip.status.position}, load {grip.status.load} ‰"
                         f" in {grip.elapsed:.3f} s")
            gripper.move_to(start, max(recipe.speed, 1000))
            result = summary(recipe.name, count, grips, wall_clock())
            with self._lock:
                self.repeatability = result
            return {"outcome": "done" if len(grips) == count else "stopped",
                    "repeatability": result}

        with self._lock:
            self._aborted = False
        return self._submit(_Job("repeatability", run, records=False, moves=True,
                                 parameters={"recipe": recipe.name, "grips": count}))

    def _peaks(self, began: float, ended: float) -> Tuple[int, int]:
        """The largest load and current (magnitudes) the sampler saw between two times."""
        seen = []
        with self._lock:
            for _, t, s in reversed(self._live):  # newest first: stop at the grip's start
                if t < began:
                    break
                if t <= ended:
                    seen.append(s)
        return (max((abs(s.load) for s in seen), default=0),
                max((abs(s.current) for s in seen), default=0))

    def teach_position(self) -> int:
        """Where the jaw stands now, read afresh."""
        gripper = self.gripper()
        if gripper is None:
            raise Error("No gripper is connected")
        return gripper.read().position

    def stop(self) -> Dict[str, Any]:
        """Stops the jaw where it stands, also while a move or grip runs."""
        with self._lock:
            self._aborted = True
            gripper = self._gripper
        if gripper is None:
            raise Error("No gripper is connected")
        gripper.stop()
        self.log("command", "stop")
        return {"outcome": "stopped"}

    def release(self) -> None:
        """Stops the jaw and closes the gripper: the last page was closed. The server
        stays."""
        with self._lock:
            had = self._gripper is not None
        self._drop_gripper()
        if had:
            self.log("disconnect", "no page open any more: the jaw stopped and the gripper "
                     "closed")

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

    def gripper(self) -> Optional[Gripper]:
        with self._lock:
            return self._gripper

    # ---- the event log -----------------------------------------------------------

    def log(self, kind: str, text: str) -> None:
        with self._lock:
            self._event_count += 1
            self._events.append((wall_clock(), self.now(), kind, text))

    def events(self) -> List[Dict[str, Any]]:
        with self._lock:
            return [{"time": wall, "t": round(t, 3), "kind": kind, "text": text}
                    for wall, t, kind, text in self._events]

    def log_csv(self) -> Tuple[str, str]:
        text = io.StringIO()
        writer = csv.writer(text, lineterminator="\n")
        writer.writerow(["time", "seconds", "kind", "event"])
        for event in self.events():
            writer.writerow([event["time"], f"{event['t']:.3f}", event["kind"], event["text"]])
        serial = self._identity().get("serial") or "no-gripper"
        return f"mxk7-{_file_part(serial)}-events.csv", text.getvalue()

    def _identity(self) -> Dict[str, Any]:
        with self._lock:
            gripper = self._gripper
            where = dict(self._where) if gripper is not None else None
        if gripper is None:
            return {"library": __version__}
        return {"serial": gripper.serial, "version": gripper.version, "library": __version__,
                "where": where}

    def report(self) -> Tuple[str, Dict[str, Any]]:
        """The commissioning report: identity, adapter and station, settings, recipes, the
        repeatability result, the event log and the recorded curves."""
        identity = self._identity()
        settings = None
        gripper = self.gripper()
        if gripper is not None and hasattr(gripper, "grip_settings"):
            try:
                settings = dataclasses.asdict(gripper.grip_settings())
            except Error:
                settings = None
        with self._lock:
            kept = list(self._kept)
        curves = [_curve(record) for record in kept]
        report = {
            "report": "MX-K7 commissioning report", "made": wall_clock(), **identity,
            "grip_settings": settings, **self.extra_report(), "events": self.events(),
            "record": curves[-1] if curves else _curve(Record()),  # the last one
            "records": curves,  # the last RECORDS_KEPT, oldest first
        }
        stamp = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
        serial = identity.get("serial") or "no-gripper"
        return f"mxk7-{_file_part(serial)}-report-{stamp}.json", report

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
                "progress": self._progress if self._busy == "repeatability" else None,
                "holding": self._holding,
                "part_lost": self._part_lost,
                "sticky": self._sticky,
                "stale": gripper is not None and self._sticky is not None,
                "fault": self._fault,
                "fault_cleared": self._fault_cleared,
                "result": self._result,
                "record": {"id": self._records, "command": self._record.command,
                           "count": len(self._record.samples)},
                "status": status_fields(self._status) if gripper is not None else None,
                "events": self._event_count,
                "now": time.monotonic() - self._started,
            }
        if samples and samples[-1][0] - samples[0][0] > LIVE_SECONDS:
            since = samples[-1][0] - LIVE_SECONDS
            samples = [sample for sample in samples if sample[0] >= since]
        return state, samples, newest

    def newest(self) -> int:
        with self._lock:
            return self._sequence

    def record(self) -> Record:
        """The last recorded move or grip, the time in seconds from its command."""
        with self._lock:
            return dataclasses.replace(self._record, samples=list(self._record.samples))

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
                    self._recording = Record(job.name, [], dict(job.parameters), "",
                                             gripper.serial if gripper else "", wall_clock())
                    self._record_started = started
                    self._record_ends = 0.0
                    self._still_since = None
            if job.moves:
                self.log("command", job.name + " " + " ".join(
                    f"{k} {v}" for k, v in job.parameters.items() if v is not None))
            try:
                job.result = job.run(gripper)  # type: ignore[arg-type]
            except BaseException as e:  # handed to the request thread, which reports it
                job.error = e
                if job.moves and gripper is not None and not isinstance(e, ConnectionLost):
                    # A failed move or grip leaves no jaw moving on its own.
                    try:
                        gripper.stop()
                    except Error:
                        pass
                    if isinstance(e, GripperFault):
                        job.error = _fault_after(job.name, e)
            elapsed = time.monotonic() - started
            with self._lock:
                if job.records and self._recording is not None:
                    self._record_ends = time.monotonic() + RECORD_LIMIT
                    self._recording.outcome = (job.result or {}).get("outcome", "") \
                        if job.error is None else "failed"
                if job.error is not None and isinstance(job.error, ConnectionLost):
                    self._sticky = str(job.error)
                self._results += 1
                self._result = self._summary(job, elapsed)
                self._busy = None
                result = self._result
            if job.moves:
                self._log_result(result)
            job.done.set()

    def _log_result(self, result: Dict[str, Any]) -> None:
        if not result.get("ok"):
            self.log("failure", f"{result['command']} failed: {result['text']}")
            return
        status = result.get("status")
        where = f" at {status['position']}, load {status['load']} ‰" if status else ""
        self.log("verdict", f"{result['command']}: {result.get('outcome')}{where}"
                 f" in {result['elapsed']:.3f} s")

    def _summary(self, job: _Job, elapsed: float) -> Dict[str, Any]:
        summary: Dict[str, Any] = {"id": self._results, "command": job.name,
                                   "elapsed": elapsed}
        if job.error is None:
            summary.update(ok=True, **(job.result or {}))
            return summary
        text = str(job.error)
        if isinstance(job.error, GripperFault):
            summary["fault"] = job.error.code
        summary.update(ok=False, outcome="failed", text=text)
        status = job.error.status if isinstance(job.error, Error) else None
        if isinstance(status, Status):
            summary["status"] = status_fields(status)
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
            lost = None
            try:
                status = gripper.read()
                holding = gripper.holding()
            except Error as e:
                status = None
                with self._lock:
                    if gripper is self._gripper and isinstance(e, ConnectionLost):
                        self._sticky = str(e)
                        self._holding = False
                        lost = str(e)
            if lost is not None:
                self.log("link", f"connection lost: {lost}")
            now = time.monotonic()
            if status is not None:
                with self._lock:
                    notes = self._publish(now, status, holding) if gripper is self._gripper \
                        else []
                for kind, text in notes:
                    self.log(kind, text)
            # On a schedule rather than a pause after each read, so that the reads keep
            # the cycle's pace; after a stall it starts afresh instead of catching up.
            due = max(due + period, now)
            time.sleep(max(0.0, due - time.monotonic()))

    def _publish(self, now: float, status: Status, holding: bool) -> List[Tuple[str, str]]:
        notes = []
        self._sequence += 1
        self._status = status
        if self._holding and not holding and not self._busy:
            self._part_lost = self._results  # the grip that held it: no command let it go
            notes.append(("part lost", f"the part is no longer held (position "
                                       f"{status.position}, load {status.load} ‰)"))
        self._holding = bool(holding)
        self._live.append((self._sequence, now - self._started, status))
        if status.fault and (self._fault is None or self._fault["code"] != status.fault):
            self._fault = {"code": status.fault, "status": status_fields(status)}
            self._fault_cleared = None
            notes.append(("fault", f"gripper fault {status.fault} at position "
                                   f"{status.position}"))
        elif not status.fault and self._fault is not None:
            self._fault_cleared = {"code": self._fault["code"], "at": round(self.now(), 3)}
            notes.append(("fault", f"gripper fault {self._fault['code']} cleared"))
            self._fault = None
        if self._recording is None:
            return notes
        self._recording.samples.append((now - self._record_started, status))
        if status.moving:
            self._still_since = None
        elif self._still_since is None:
            self._still_since = now
        ended = self._record_ends and (now - (self._still_since or now) >= REST_SECONDS or
                                       now >= self._record_ends)
        if ended:
            self._record, self._recording = self._recording, None
            self._kept.append(self._record)
            self._records += 1
        return notes

    def _drop_gripper(self, which: Optional[Gripper] = None) -> None:
        """Stops and closes the connected gripper, or `which` (no longer connected). The
        page sees it disconnected once it is closed: its adapter is free then."""
        if which is not None:
            self._stop_and_close(which)
            return
        with self._lock:
            which = self._gripper
        self._stop_and_close(which)
        with self._lock:
            if self._gripper is which:
                self._gripper = None
                self._holding = False
                self._status = None

    @staticmethod
    def _stop_and_close(gripper: Optional[Gripper]) -> None:
        if gripper is None:
            return
        try:
            gripper.stop()
        except Error:
            pass  # a lost connection cannot stop the jaw; closing is all that is left
        gripper.close()


def _curve(record: Record) -> Dict[str, Any]:
    return {"command": record.command, "parameters": record.parameters,
            "outcome": record.outcome, "started": record.started,
            "columns": ["time_s", "position", "current", "load", "target"],
            "samples": [[round(t, 4), s.position, s.current, s.load, s.target]
                        for t, s in record.samples]}


def _fault_after(command: str, fault: GripperFault) -> GripperFault:
    """The fault of a failed move or grip, told as the bench saw it: the library waits for
    a move_to through its grip, and the bench stopped the jaw after it."""
    text = str(fault)
    if command == "move_to":
        text = text.replace("during the grip", "during the move")
    return GripperFault(f"{text}; the jaw was stopped", fault.code, fault.status)


def _file_part(text: str) -> str:
    """text as a part of a file name: letters, digits, '-', '_' and '.' only."""
    kept = "".join(c if c.isalnum() or c in "-_." else "-" for c in text)
    return kept.strip("-.") or "unnamed"
