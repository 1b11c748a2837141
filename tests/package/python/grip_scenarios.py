"""Grips on a physical gripper (the simulator, at $MXK7_IFACE), run by test_grip.py inside
tools/sim_netns.sh. Each prints one JSON line with what it saw.
    grip_scenarios.py grip|stop|lost|fault|cable|interrupt|preempted|closed|example
Options by environment: SCENARIO_PART "LOW,HIGH" (grip), SCENARIO_HOW "signal"|"time"
(lost), "close"|"reconnect" (closed), SCENARIO_CALL "grip"|"move_to" (interrupt,
closed).
"""

import json
import os
import pathlib
import signal
import subprocess
import sys
import threading
import time

import mxk7

SLOW = 50  # 0.05 of the stroke per second: about 80 s for the whole stroke


def later(seconds, action):
    timer = threading.Timer(seconds, action)
    timer.start()
    return timer


def grip(gripper):
    """One grip towards 4095 with the window of SCENARIO_PART (any part when unset)."""
    part = os.environ.get("SCENARIO_PART")
    window = tuple(int(end) for end in part.split(",")) if part else None
    result = gripper.grip(4095, speed=500, torque=30, part=window, timeout=15)
    return {"outcome": result.outcome, "truth": bool(result), "position": result.status.position,
            "load": result.status.load, "elapsed": result.elapsed, "holding": gripper.holding()}


def settled(gripper, at_once):
    """What the jaw does 0.1 s after it was stopped with `at_once` as the newest status: it
    stands at rest on the stop's target, within a few raw steps of where it was (it may
    overshoot by a cycle's travel and come back)."""
    time.sleep(0.1)
    later_on = gripper.read()
    return {"moving": later_on.moving, "stands": later_on.target == later_on.position,
            "near": abs(later_on.position - at_once.position) <= 5}


def stop(gripper):
    """A slow grip in another thread; this one stops the jaw."""
    ended = {}

    def slow_grip():
        ended["grip"] = gripper.grip(4095, speed=SLOW, timeout=15)

    griper = threading.Thread(target=slow_grip)
    griper.start()
    time.sleep(0.3)
    gripper.stop()
    griper.join(5)
    return {"outcome": ended["grip"].outcome, **settled(gripper, gripper.read())}


def lost(gripper):
    """Holding a part that then falls out (SIGUSR2 to the simulator, or by itself after
    --obstacle-lost-after): how long mxk7_holding takes to say so."""
    result = gripper.grip(4095, speed=500, torque=30, part=(1400, 1600), timeout=15)
    was_holding = gripper.holding()
    started = time.monotonic()
    if os.environ["SCENARIO_HOW"] == "signal":
        os.kill(int(os.environ["MXK7_SIM_PID"]), signal.SIGUSR2)
    while gripper.holding() and time.monotonic() - started < 5:
        time.sleep(0.001)
    return {"outcome": result.outcome, "was_holding": was_holding,
            "holding": gripper.holding(), "after": time.monotonic() - started}


def failure(gripper, action=None):
    try:
        gripper.grip(4095, speed=SLOW if action else 500, timeout=15)
    except mxk7.Error as e:
        return {"error": str(e), "class": type(e).__name__, "code": getattr(e, "code", None),
                "status": e.status is not None}
    return {"error": None}


def cable(gripper):
    """The cable pulled during a slow grip."""
    iface = os.environ["MXK7_IFACE"]
    later(0.3, lambda: subprocess.run(["ip", "link", "set", iface, "down"], check=True))
    try:
        return failure(gripper, action=True)
    finally:
        subprocess.run(["ip", "link", "set", iface, "up"], check=True)


def interrupt(gripper):
    """Ctrl+C during a slow grip or move_to on the main thread: the jaw has stopped by the
    time the KeyboardInterrupt arrives."""
    call = os.environ["SCENARIO_CALL"]
    later(0.5, lambda: os.kill(os.getpid(), signal.SIGINT))
    started = time.monotonic()
    try:
        if call == "grip":
            gripper.grip(4095, speed=SLOW, timeout=15)
        else:
            gripper.move_to(4095, speed=SLOW, timeout=15)
    except KeyboardInterrupt:
        interrupted = time.monotonic() - started
        return {"interrupted": interrupted, **settled(gripper, gripper.read())}
    return {"interrupted": None}


def preempted(gripper):
    """A slow move_to replaced by another move from a second thread."""
    later(0.3, lambda: gripper.move(100, 1000))
    motion = gripper.move_to(4095, speed=SLOW, timeout=15)
    return {"arrived": motion.arrived, "held": motion.held}


def closed(gripper):
    """A slow grip or move_to in another thread; this one closes or reconnects the
    gripper: the call ends "stopped" at once with the jaw stopped, then the handle
    closes."""
    call, how = os.environ["SCENARIO_CALL"], os.environ["SCENARIO_HOW"]
    ended = {}

    def slow():
        started = time.monotonic()
        if call == "grip":
            ended["outcome"] = gripper.grip(4095, speed=SLOW, timeout=15).outcome
        else:
            motion = gripper.move_to(4095, speed=SLOW, timeout=15)
            ended["outcome"] = "arrived" if motion.arrived else "held" if motion.held else "stopped"
        ended["took"] = time.monotonic() - started

    mover = threading.Thread(target=slow)
    mover.start()
    time.sleep(0.3)
    started = time.monotonic()
    gripper.close() if how == "close" else gripper.reconnect()
    closing = time.monotonic() - started
    mover.join(5)
    seen = {"outcome": ended.get("outcome"), "took": ended.get("took"), "closing": closing,
            "cycle": gripper.cycle}
    if how == "reconnect":
        seen.update(settled(gripper, gripper.read()))
    else:
        try:
            gripper.read()
        except mxk7.InvalidArgument as e:
            seen["closed"] = str(e)
    return seen


def part(gripper):
    """One row of the table of parts like real ones (SCENARIO_ROW): the verdict, then the
    part watched for `watch` seconds or until it is lost."""
    row = json.loads(os.environ["SCENARIO_ROW"])
    window = tuple(row["part"]) if row.get("part") else None
    if row.get("before") == "hold_closing":
        first = gripper.grip(3000, speed=row["speed"], torque=row["torque"], timeout=10)
        if first.outcome != "holding":
            return {"before": first.outcome}
    result = gripper.grip(row["target"], speed=row["speed"], torque=row["torque"],
                          part=window, timeout=10)
    seen = {"outcome": result.outcome, "position": result.status.position,
            "load": result.status.load}
    if result.outcome != "holding":
        return {**seen, "holding": gripper.holding()}
    started = time.monotonic()
    if row.get("after") == "take_out":
        os.kill(int(os.environ["MXK7_SIM_PID"]), signal.SIGUSR2)
    elif row.get("after") == "stop":
        gripper.stop()
    while gripper.holding() and time.monotonic() - started < row["watch"]:
        time.sleep(0.001)
    now = gripper.read()
    return {**seen, "held_for": time.monotonic() - started, "holding": gripper.holding(),
            "target_after": now.target, "load_after": now.load}


def waiting(gripper):
    """A grip with a time-out of 50 ms while a slow grip holds the handle."""
    first = {}

    def slow_grip():
        first["grip"] = gripper.grip(3000, speed=20, timeout=10)

    griper = threading.Thread(target=slow_grip)
    griper.start()
    time.sleep(0.1)
    started = time.monotonic()
    try:
        gripper.grip(0, speed=1000, timeout=0.05)
        error = None
    except mxk7.Error as e:
        error = {"text": str(e), "class": type(e).__name__}
    took = time.monotonic() - started
    target = gripper.read().target
    gripper.stop()
    griper.join(5)
    return {"error": error, "took": took, "target": target,
            "first": first["grip"].outcome}


def timeout_stop(gripper):
    """A grip at speed 500 that times out: the jaw halts ahead of where it was, never
    driven back."""
    try:
        gripper.grip(3000, speed=500, timeout=0.3)
        return {"error": None}
    except mxk7.Timeout as e:
        at_stop = e.status
    positions = []
    until = time.monotonic() + 0.3
    while time.monotonic() < until:
        positions.append(gripper.read().position)
        time.sleep(0.002)
    rest = gripper.read()
    return {"error": "timeout", "at_stop": at_stop.position, "positions": positions,
            "moving": rest.moving, "position": rest.position, "target": rest.target}


def stopped_short(gripper):
    """move_to blocked by something that hardly pushes back: neither arrived nor held."""
    motion = gripper.move_to(3000, speed=1000, torque=4, timeout=10)
    return {"arrived": motion.arrived, "held": motion.held, "position": motion.status.position}


def example():
    """The guides' Python grip example against this gripper."""
    script = pathlib.Path(os.environ["MXK7_TEST_EXAMPLES"], "grip.py")
    run = subprocess.run([sys.executable, "-B", str(script), os.environ["MXK7_IFACE"]],
                         capture_output=True, text=True, timeout=60)
    return {"status": run.returncode, "lines": run.stdout.splitlines(), "stderr": run.stderr}


if __name__ == "__main__":
    if sys.argv[1] == "example":
        print(json.dumps(example()))
        sys.exit()
    scenario = {"grip": grip, "stop": stop, "lost": lost, "fault": failure, "cable": cable,
                "interrupt": interrupt, "preempted": preempted, "closed": closed, "part": part,
                "waiting": waiting, "timeout_stop": timeout_stop,
                "stopped_short": stopped_short}[sys.argv[1]]
    with mxk7.Gripper(adapter=os.environ["MXK7_IFACE"]) as opened:
        print(json.dumps(scenario(opened)))
