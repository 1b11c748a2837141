"""The Python API on a physical gripper: the simulator on a veth pair in a private network
namespace (see wire.py). Environment: also MXK7_TEST_EXAMPLES (the installed examples).
"""

import csv
import pathlib

import pytest

import wire

SCENARIOS = pathlib.Path(__file__).with_name("wire_scenarios.py")


def run(scenario, *simulator_options, **environment):
    return wire.run(SCENARIOS, scenario, *simulator_options, **environment)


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
    assert seen == {"error": "Gripper fault 23 during the grip", "class": "GripperFault",
                    "code": 23, "fault": 23, "moving": 1}


def test_a_jaw_still_moving_at_the_time_out_is_stopped_and_raises():
    seen = run("slow", SCENARIO_SPEED="10")  # 41 raw steps per second: 70 s to go
    assert seen == {"error": "Grip timed out; the jaw was stopped", "class": "Timeout",
                    "code": None, "fault": 0, "moving": 1, "stands": True}


def test_a_blocking_move_lets_other_threads_run():
    seen = run("frozen", "--frozen-echo")
    assert seen["error"] == "Target echo timed out; close and reconnect"
    assert seen["kind"] == "ConnectionLost"
    assert seen["blocked"] > 1.5
    assert seen["counted"] > 200  # one per millisecond while the move waited, give or take


def test_the_discovery_progress_goes_to_the_logger():
    seen = run("logged")
    assert seen["lines"][0] == "ecat_discovery: Starting slave detection with timeout=20000 us"
    assert any(line.startswith("  Slave 1: Current AL_Status=0x") for line in seen["lines"])
    assert all(not line.endswith("\n") for line in seen["lines"])
    assert seen["levels"] == ["DEBUG"]


def test_the_supervised_loop_reconnects_after_a_cable_pull():
    seen = run("cable")
    lines = seen["lines"]
    assert seen["status"] == 0, seen
    assert lines[0].startswith("move 1: arrived at "), seen
    lost = [line for line in lines if line.startswith("connection lost: ")]
    assert len(lost) == 1 and lost[0].endswith("; close and reconnect"), seen
    assert lines.index("reconnected") > lines.index(lost[0]), seen
    moves = [line.split() for line in lines if line.startswith("move ")]
    assert [(words[1], words[2]) for words in moves] == [
        (f"{n}:", "arrived") for n in range(1, 7)], seen
    assert all(abs(int(words[4]) - (3000 if n % 2 else 500)) <= 2
               for n, words in enumerate(moves, 1)), seen


def test_two_grippers_of_one_line_in_one_process():
    seen = run("line", "--slaves", "4", "--gripper-at", "0", "--object",
               "8000:04=" + b"K7-FIRST".hex(), "--gripper-at", "2", "--position", "1000",
               "--object", "8000:04=" + b"K7-SECOND".hex())
    assert seen["serials"] == ["K7-FIRST", "K7-SECOND"]
    assert seen["first_arrived"] and seen["second_arrived"] and seen["second_alone"]
    assert seen["second_after_first_moved"] == 1000  # only its own jaw moved
    assert seen["twice"] == "Physical EtherCAT master already open in this process"
    example = seen["example"]
    assert example["status"] == 0, example["stderr"]
    assert example["lines"][:2] == ["station 0: gripper K7-FIRST", "station 2: gripper K7-SECOND"]
    assert example["lines"][2].startswith("station 0: position 2047 ")
    assert example["lines"][3] == "station 2: position 0 (0.00 degrees)"


@pytest.mark.parametrize("suffix", [".csv", ".png"])
def test_profile_records_a_grip_cycle_by_cycle(tmp_path, suffix):
    if suffix == ".png":
        pytest.importorskip("matplotlib")
    out = tmp_path / f"grip{suffix}"
    seen = run("profile", "--obstacle", "2500", SCENARIO_OUT=str(out))
    assert seen["status"] == 0, seen["stderr"]
    assert seen["stdout"].startswith("held at 2500 after "), seen
    statuses = int(seen["stdout"].split("; ")[1].split()[0])
    assert statuses > 150  # about 2 s of travel at one status per 10 ms cycle
    if suffix == ".png":
        assert out.read_bytes().startswith(b"\x89PNG\r\n\x1a\n")
        return
    with open(out, newline="") as f:
        rows = list(csv.DictReader(f))
    assert len(rows) == statuses
    positions = [int(row["position"]) for row in rows]
    assert positions == sorted(positions) and positions[-1] == 2500
    assert int(rows[-1]["load"]) > 0 and rows[-1]["moving"] == "0"
