"""python3 -m mxk7 profile: the status of every cycle of one move, as CSV or as a plot.

What an integrator looks at while choosing speed and torque for a fragile part: how
position, speed, current and load develop from the move until the jaw arrives or holds.
"""

from __future__ import annotations

import argparse
import contextlib
import csv
import dataclasses
import importlib
import pathlib
import threading
import time
from typing import Any, List, Optional, Tuple, Union

from .errors import Error, StaleFeedback
from .gripper import Gripper
from .motion import Motion
from .status import Status

Sample = Tuple[float, Status]

COLUMNS = ["time_s"] + [field.name for field in dataclasses.fields(Status)]


def pyplot() -> Any:
    """matplotlib's pyplot drawing into files, or Error with what to install."""
    try:
        # By name: matplotlib is optional and ships no type information.
        matplotlib = importlib.import_module("matplotlib")
        matplotlib.use("Agg")
        return importlib.import_module("matplotlib.pyplot")
    except ImportError:
        raise Error("A .png plot needs matplotlib (Debian: apt-get install "
                    "python3-matplotlib); a .csv file needs nothing") from None


def record(gripper: Gripper, position: int, speed: int, torque: Optional[int],
           timeout: float) -> Tuple[List[Sample], Optional[Motion], Optional[Error]]:
    """Runs the move; returns (samples, motion or None, error or None), where samples
    are (seconds since the move began, Status), one per cycle. The move_to runs in a
    thread of its own while this one reads the status every cycle."""
    samples: List[Sample] = []
    ended: List[Union[Motion, BaseException]] = []

    def move() -> None:
        try:
            ended.append(gripper.move_to(position, speed, torque, timeout=timeout))
        except BaseException as e:  # handed to the sampling thread
            ended.append(e)

    started = time.monotonic()
    mover = threading.Thread(target=move, name="mxk7 profile move")
    mover.start()
    try:
        while True:
            running = mover.is_alive()
            try:
                samples.append((time.monotonic() - started, gripper.read()))
            except StaleFeedback:
                pass  # a late cycle: the next read has it
            except Error:
                running = False  # the move ends with the same failure
            if not running:
                break
            time.sleep(gripper.cycle)
    except BaseException:  # Ctrl+C: the jaw stops before the program ends
        with contextlib.suppress(Error):
            gripper.stop()
        raise
    finally:
        mover.join()
    outcome = ended[0]
    if isinstance(outcome, Error):
        return samples, None, outcome
    if isinstance(outcome, BaseException):
        raise outcome
    return samples, outcome, None


def write_csv(path: pathlib.Path, samples: List[Sample]) -> None:
    with open(path, "w", newline="", encoding="utf-8") as out:
        writer = csv.writer(out)
        writer.writerow(COLUMNS)
        for t, status in samples:
            writer.writerow([f"{t:.4f}"] + [getattr(status, name) for name in COLUMNS[1:]])


# Panels of the plot, top to bottom: (the status fields drawn, with their legend
# entries; the axis label with its unit).
PANELS = [
    ((("position", "position"), ("target", "target")), "position (raw steps)"),
    ((("speed", "speed"),), "speed (gripper units)"),
    ((("current", "current"),), "current (mA)"),
    ((("load", "load"),), "load (‰)"),
]


def figure(samples: List[Sample], title: str, plt: Any) -> Any:
    """The plot of the samples: one panel per quantity over time, each line in its
    panel's legend, each axis with its unit."""
    times = [t for t, _ in samples]
    drawn, axes = plt.subplots(len(PANELS), 1, sharex=True, figsize=(8, 8))
    for axis, (lines, label) in zip(axes, PANELS):
        for field, entry in lines:
            axis.plot(times, [getattr(status, field) for _, status in samples],
                      drawstyle="steps-post", label=entry,
                      linestyle="--" if field == "target" else "-")
        axis.set_ylabel(label)
        axis.grid(True, alpha=0.3)
        axis.legend(loc="best")
    axes[-1].set_xlabel("time since the move began (s)")
    drawn.suptitle(title)
    drawn.tight_layout()
    return drawn


def write_png(path: pathlib.Path, samples: List[Sample], title: str, plt: Any) -> None:
    drawn = figure(samples, title, plt)
    drawn.savefig(path, dpi=100)
    plt.close(drawn)


def run(options: argparse.Namespace) -> int:
    """The profile command; returns the exit status."""
    out = pathlib.Path(options.out)
    kind = out.suffix.lower()
    if kind not in (".csv", ".png"):
        raise Error(f"--out must name a .csv or .png file: {out}")
    plt = pyplot() if kind == ".png" else None
    dry_run = options.dry_run or options.adapter is None
    with Gripper(options.adapter, options.station, dry_run) as gripper:
        samples, motion, error = record(gripper, options.position, options.speed,
                                        options.torque, options.timeout)
    if error and not samples:  # the move itself was refused: nothing to write
        raise error
    written = f"{len(samples)} status{'es' if len(samples) != 1 else ''} in {out}"
    if motion:
        outcome = "arrived" if motion.arrived else "held" if motion.held else "stopped"
        summary = (f"{outcome} at {motion.status.position} after {motion.elapsed:.3f} s; "
                   f"{written}")
    else:
        outcome, summary = "failed", f"{error}; {written}"
    torque = "own torque" if options.torque is None else f"torque {options.torque} %"
    if plt:
        title = f"move to {options.position}, speed {options.speed}, {torque}: {outcome}"
        write_png(out, samples, title, plt)
    else:
        write_csv(out, samples)
    if error:
        raise Error(summary)
    print(summary)
    return 0
