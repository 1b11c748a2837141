"""Scenarios on a physical gripper (the simulator, at $MXK7_IFACE), run by test_wire.py
inside tools/sim_netns.sh. Each prints one JSON line with what it saw.
    wire_scenarios.py arrive|held|fault|slow|frozen|logged|cable|profile|line
"""

import json
import logging
import os
import pathlib
import subprocess
import sys
import threading
import time

import mxk7


def arrive(gripper):
    motion = gripper.move_to(3000, speed=2000)
    return {"arrived": motion.arrived, "held": motion.held,
            "position": motion.status.position, "elapsed": motion.elapsed}


def held(gripper):
    """Closes on the obstacle while a second thread watches the status every 1 ms, to
    tell when the jaw stopped and when move_to reported the held object."""
    seen = []  # (time, position, moving)
    done = threading.Event()

    def watch():
        while not done.is_set():
            status = gripper.read()
            seen.append((time.monotonic(), status.position, status.moving))
            time.sleep(0.001)

    watcher = threading.Thread(target=watch)
    watcher.start()
    motion = gripper.move_to(4000, speed=1000, torque=30, timeout=15)
    reported = time.monotonic()
    time.sleep(0.3)
    done.set()
    watcher.join()
    final = seen[-1][1]
    stopped = reported
    for t, position, moving in reversed(seen):
        if moving or abs(position - final) > 1:
            break
        stopped = t
    return {"arrived": motion.arrived, "held": motion.held, "position": motion.status.position,
            "fault": motion.status.fault, "elapsed": motion.elapsed,
            "stop_to_report": reported - stopped}


def failing(gripper, timeout):
    """A move_to that ends in Error: what it said and the status it carried; after a
    time-out, whether the jaw then stands where it was stopped."""
    try:
        gripper.move_to(3000, speed=int(os.environ.get("SCENARIO_SPEED", "1000")),
                        timeout=timeout)
    except mxk7.Error as e:
        seen = {"error": str(e), "class": type(e).__name__, "code": getattr(e, "code", None),
                "fault": e.status.fault, "moving": e.status.moving}
        if isinstance(e, mxk7.Timeout):  # stopped: at rest on the stop's target 0.1 s on
            time.sleep(0.1)
            later_on = gripper.read()
            seen.update(stands=later_on.target == later_on.position and not later_on.moving)
        return seen
    return {"error": None}


def frozen(gripper):
    """A move that blocks for its 2 s echo time-out, while this thread keeps counting."""
    outcome = {}

    def move():
        try:
            gripper.move(2000)
        except mxk7.Error as e:
            outcome.update(error=str(e), kind=type(e).__name__)

    mover = threading.Thread(target=move)
    started = time.monotonic()
    mover.start()
    counted = 0
    while mover.is_alive():
        counted += 1
        time.sleep(0.001)
    outcome.update(blocked=time.monotonic() - started, counted=counted)
    return outcome


class Collected(logging.Handler):
    def __init__(self):
        super().__init__(logging.DEBUG)
        self.records = []

    def emit(self, record):
        self.records.append(record)


def logged():
    """Opens with the logger "mxk7" collecting: the discovery progress arrives there."""
    collected = Collected()
    logger = logging.getLogger("mxk7")
    logger.addHandler(collected)
    logger.setLevel(logging.DEBUG)
    with mxk7.Gripper(adapter=os.environ["MXK7_IFACE"]):
        pass
    return {"lines": [record.getMessage() for record in collected.records],
            "levels": sorted({record.levelname for record in collected.records})}


def cable():
    """The supervised-loop example at work while the cable is pulled for a second after
    its first move, and put back."""
    example = pathlib.Path(os.environ["MXK7_TEST_EXAMPLES"], "supervised.py")
    iface = os.environ["MXK7_IFACE"]
    loop = subprocess.Popen([sys.executable, "-B", str(example), iface, "6"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    lines = [loop.stdout.readline().rstrip("\n")]
    subprocess.run(["ip", "link", "set", iface, "down"], check=True)
    time.sleep(1)
    subprocess.run(["ip", "link", "set", iface, "up"], check=True)
    out, err = loop.communicate(timeout=90)
    return {"status": loop.returncode, "lines": lines + out.splitlines(), "stderr": err}


def profile():
    """python3 -m mxk7 profile as the Python guide shows it, closing on the obstacle."""
    out = pathlib.Path(os.environ["SCENARIO_OUT"])
    run = subprocess.run([sys.executable, "-B", "-m", "mxk7", "profile", "--adapter",
                          os.environ["MXK7_IFACE"], "3000", "--speed", "300", "--torque", "20",
                          "--out", str(out)], capture_output=True, text=True, timeout=60)
    return {"status": run.returncode, "stdout": run.stdout, "stderr": run.stderr}


def line():
    """Two grippers of a line of four, at stations 0 and 2, in this one process; then the
    Linux guide's two-gripper example on the same line."""
    iface = os.environ["MXK7_IFACE"]
    seen = {}
    first = mxk7.Gripper(iface, station=0)
    with mxk7.Gripper(iface, station=2) as second:
        seen["serials"] = [first.serial, second.serial]
        seen["first_arrived"] = first.move_to(3000, speed=5000).arrived
        seen["second_after_first_moved"] = second.read().position
        seen["second_arrived"] = second.move_to(500, speed=5000).arrived
        try:
            mxk7.Gripper(iface, station=2)
            seen["twice"] = "opened"
        except mxk7.OpenError as e:
            seen["twice"] = str(e)
        first.close()  # the second runs on
        seen["second_alone"] = second.move_to(2500, speed=5000).arrived
    example = pathlib.Path(os.environ["MXK7_TEST_EXAMPLES"], "two_grippers.py")
    run = subprocess.run([sys.executable, "-B", str(example), iface, "0", "2"],
                         capture_output=True, text=True, timeout=60)
    seen["example"] = {"status": run.returncode, "lines": run.stdout.splitlines(),
                       "stderr": run.stderr}
    return seen


if __name__ == "__main__":
    if sys.argv[1] in ("logged", "cable", "profile", "line"):
        print(json.dumps({"logged": logged, "cable": cable, "profile": profile,
                          "line": line}[sys.argv[1]]()))
        sys.exit()
    scenario = {"arrive": arrive, "held": held, "frozen": frozen,
                "fault": lambda gripper: failing(gripper, 15),
                "slow": lambda gripper: failing(gripper, 0.3)}[sys.argv[1]]
    with mxk7.Gripper(adapter=os.environ["MXK7_IFACE"]) as opened:
        print(json.dumps(scenario(opened)))
