"""The Python API on a physical gripper: the simulator on a veth pair in a private network
namespace (tools/sim_netns.sh; needs root). The discovery progress is silenced with
MXK7_PROGRESS=0, so a Python program's standard output stays its own.

Environment: MXK7_SIM_NETNS (the script), MXK7_SIM (the simulator to serve).
"""

import json
import os
import pathlib
import subprocess
import sys

import pytest

SCENARIOS = pathlib.Path(__file__).with_name("wire_scenarios.py")

pytestmark = pytest.mark.skipif(os.geteuid() != 0,
                                reason="needs root: network namespace and veth pair")


def run(scenario, *simulator_options, **environment):
    command = [os.environ["MXK7_SIM_NETNS"], *simulator_options, "--",
               sys.executable, "-B", str(SCENARIOS), scenario]
    done = subprocess.run(command, capture_output=True, text=True, timeout=120,
                          env=dict(os.environ, MXK7_PROGRESS="0", **environment))
    if done.returncode == 77:
        pytest.skip(done.stderr.strip())
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert len(lines) == 1, f"more than the scenario's line on stdout:\n{done.stdout}"
    return json.loads(lines[0])


def test_move_to_arrives():
    seen = run("arrive")
    assert (seen["arrived"], seen["held"]) == (True, False)
    assert abs(seen["position"] - 3000) <= 2
    assert seen["elapsed"] < 5  # about 0.4 s of travel


def test_obstacle_ends_held_soon_after_the_jaw_stops():
    seen = run("held", "--obstacle", "1500")
    assert (seen["arrived"], seen["held"], seen["fault"]) == (False, True, 0)
    assert abs(seen["position"] - 1500) <= 1
    assert seen["elapsed"] < 3  # well before the 15 s time-out: about 0.5 s
    assert 0 < seen["stop_to_report"] < 0.2


def test_a_fault_during_the_move_raises_with_the_status():
    seen = run("fault", "--fault-during-motion", "23")
    assert seen == {"error": "Gripper fault 23 during the move", "fault": 23, "moving": 1}


def test_a_jaw_still_moving_at_the_time_out_raises():
    seen = run("slow", SCENARIO_SPEED="10")  # 41 raw steps per second: 70 s to go
    assert seen == {"error": "The jaw neither arrived nor came to rest within 0.3 s",
                    "fault": 0, "moving": 1}


def test_a_blocking_move_lets_other_threads_run():
    seen = run("frozen", "--frozen-echo")
    assert seen["error"] == "Target echo timed out; close and reconnect"
    assert seen["blocked"] > 1.5
    assert seen["counted"] > 200  # one per millisecond while the move waited, give or take
