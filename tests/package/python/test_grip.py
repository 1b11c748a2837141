"""Gripping through Python on a physical gripper: the simulator over veth (see wire.py),
one row per outcome and failure; the verdicts are the library's, the package only
reports them."""

import json
import pathlib

import pytest

import wire

SCENARIOS = pathlib.Path(__file__).with_name("grip_scenarios.py")


# (name, scenario, simulator options, environment, what it must have seen)
ROWS = [
    ("holding", "grip", ["--obstacle", "1500"], {"SCENARIO_PART": "1400,1600"},
     {"outcome": "holding", "truth": True, "position": 1500, "holding": True}),
    ("holding any part", "grip", ["--obstacle", "2500"], {},
     {"outcome": "holding", "truth": True, "position": 2500, "holding": True}),
    ("wrong part", "grip", ["--obstacle", "2500"], {"SCENARIO_PART": "1400,1600"},
     {"outcome": "wrong_part", "truth": False, "position": 2500, "holding": False}),
    ("no part", "grip", [], {"SCENARIO_PART": "1400,1600"},
     {"outcome": "no_part", "truth": False, "holding": False}),
    ("stopped", "stop", [], {},
     {"outcome": "stopped", "moving": 0, "stands": True, "near": True}),
    ("part lost on the signal", "lost", ["--obstacle", "1500"], {"SCENARIO_HOW": "signal"},
     {"outcome": "holding", "was_holding": True, "holding": False}),
    ("part lost after a while", "lost", ["--obstacle", "1500", "--obstacle-lost-after", "300"],
     {"SCENARIO_HOW": "time"}, {"outcome": "holding", "was_holding": True, "holding": False}),
    ("fault", "fault", ["--fault-during-motion", "23"], {},
     {"error": "Gripper fault 23 during the grip", "class": "GripperFault", "code": 23,
      "status": True}),
    ("sticky error", "cable", [], {}, {"class": "ConnectionLost", "code": None, "status": True}),
    ("Ctrl+C in grip", "interrupt", [], {"SCENARIO_CALL": "grip"},
     {"stands": True, "moving": 0, "near": True}),
    ("Ctrl+C in move_to", "interrupt", [], {"SCENARIO_CALL": "move_to"},
     {"stands": True, "moving": 0, "near": True}),
    ("move_to preempted", "preempted", [], {}, {"arrived": False, "held": False}),
    *((f"{how} during {call}", "closed", [], {"SCENARIO_CALL": call, "SCENARIO_HOW": how},
       {"outcome": "stopped", "cycle": 0.01,
        **({"closed": "Invalid device handle"} if how == "close" else
           {"stands": True, "moving": 0, "near": True})})
      for call in ("grip", "move_to") for how in ("close", "reconnect")),
]


@pytest.mark.parametrize("name, scenario, options, environment, expected", ROWS,
                         ids=[row[0] for row in ROWS])
def test_grip(name, scenario, options, environment, expected):
    seen = wire.run(SCENARIOS, scenario, *options, **environment)
    assert {key: seen.get(key) for key in expected} == expected, seen
    if scenario == "grip":
        assert seen["elapsed"] < 5, seen
        if seen["outcome"] == "no_part":
            assert abs(seen["position"] - 4095) <= 2, seen
        else:
            assert seen["load"] >= 100, seen  # pressing: at least the contact threshold
    if scenario == "lost":
        assert seen["after"] < (0.2 if "signal" in name else 1.5), seen
    if scenario == "cable":
        assert seen["error"].endswith("; close and reconnect"), seen
    if scenario == "interrupt":
        assert 0.5 <= seen["interrupted"] < 1.5, seen  # at once, not at the 15 s time-out
    if scenario == "closed":
        assert 0.3 <= seen["took"] < 1.0, seen  # ended by the close, not the 15 s time-out
        assert seen["closing"] < (9.0 if "reconnect" in name else 1.0), seen


def test_the_readme_example_holds_the_right_part():
    seen = wire.run(SCENARIOS, "example", "--obstacle", "1500")
    assert seen["status"] == 0, seen
    first, second = seen["lines"]
    assert first.startswith("holding at 1500, load 300 per mille, after "), seen
    assert second == "holding the part"


# Parts like real ones, the rows the C tests run (tests/support/real_part_rows.h): name,
# simulator options, the grip (target, speed, torque, window), before and after the
# verdict, the outcome and rest position (with its tolerance), and how long a held part
# stays held (None: for the whole 2 s watch).
PARTS = [
    ("rigid part", ["--obstacle", "1500"], {}, "holding", 1500, 2, None),
    ("soft part", ["--obstacle", "1500", "--compliance", "20:150", "--force-build-up", "150"],
     {"part": [1510, 1530]}, "holding", 1520, 2, None),
    ("soft part moving, then creeping",
     ["--obstacle", "1500", "--compliance", "20:150:moving", "--slip-rate", "3.3"], {},
     "holding", 1521, 3, None),
    ("noisy load at the threshold", ["--obstacle", "1500", "--load-noise", "15"],
     {"torque": 10}, "holding", 1500, 2, None),
    ("force building up slowly", ["--obstacle", "1500", "--force-build-up", "900"],
     {"torque": 15}, "holding", 1500, 2, None),
    ("pause on the way at low load", ["--obstacle", "1500", "--pause-at", "1000:300"], {},
     "holding", 1500, 2, None),
    ("fault while holding", ["--obstacle", "1500", "--fault-after-contact", "400:7"], {},
     "holding", 1500, 2, 0.5),
    ("stop on a held part", ["--obstacle", "1500"], {"after": "stop"}, "holding", 1500, 2,
     None),
    ("part within two of the target", ["--obstacle", "2999"], {}, "holding", 2999, 2, None),
    ("opening from a held part on a late drive", ["--obstacle", "1500", "--drive-latency", "30"],
     {"target": 0, "before": "hold_closing"}, "no_part", 0, 2, None),
    ("part taken out", ["--obstacle", "1500"], {"after": "take_out"}, "holding", 1500, 2, 0.1),
    ("part sliding out", ["--obstacle", "1500", "--slip-rate", "40"], {}, "holding", 1501, 2,
     1.0),
    ("wrong part", ["--obstacle", "1500"], {"part": [2000, 2200]}, "wrong_part", 1500, 2, None),
    ("no part", [], {"part": [1400, 1600]}, "no_part", 3000, 2, None),
    ("blocked without load", ["--obstacle", "1500"], {"torque": 4}, "stopped", 1500, 2, None),
    ("empty jaw on its end stop", ["--stroke-end", "4000"], {"target": 4095, "part": [1400, 1600]},
     "wrong_part", 4000, 2, None),
]


@pytest.mark.parametrize("name, options, grip, outcome, position, tolerance, lost_within",
                         PARTS, ids=[row[0] for row in PARTS])
def test_parts_like_real_ones(name, options, grip, outcome, position, tolerance, lost_within):
    row = {"target": 3000, "speed": 1000, "torque": 30, "part": None, "watch": 2.0, **grip}
    seen = wire.run(SCENARIOS, "part", *options, SCENARIO_ROW=json.dumps(row))
    assert seen["outcome"] == outcome, seen
    assert abs(seen["position"] - position) <= tolerance, seen
    if outcome != "holding":
        assert seen["holding"] is False, seen
    elif lost_within is None:
        assert seen["holding"] is True and seen["held_for"] >= 2.0, seen
        assert seen["target_after"] == row["target"] and seen["load_after"] >= 60, seen
    else:
        assert seen["holding"] is False and seen["held_for"] <= lost_within, seen


def test_a_grip_waiting_for_another_ends_by_its_own_time_out():
    seen = wire.run(SCENARIOS, "waiting")
    assert seen["error"] == {"text": "Grip timed out waiting for another command on the "
                                     "handle; nothing was sent", "class": "Timeout"}, seen
    assert 0.05 <= seen["took"] < 0.25, seen
    assert seen["target"] == 3000 and seen["first"] == "stopped", seen


def test_the_stop_at_a_time_out_halts_without_driving_back():
    seen = wire.run(SCENARIOS, "timeout_stop")
    assert seen["error"] == "timeout", seen
    positions = seen["positions"]
    assert positions == sorted(positions) and positions[0] >= seen["at_stop"], seen
    assert seen["moving"] == 0 and seen["position"] == seen["target"], seen
    # three 10 ms cycles' travel at speed 500 (61 raw), and a cycle more
    assert seen["target"] <= seen["at_stop"] + 84, seen


def test_a_move_to_stopped_short_is_neither_arrived_nor_held():
    seen = wire.run(SCENARIOS, "stopped_short", "--obstacle", "1500")
    assert (seen["arrived"], seen["held"]) == (False, False), seen
    assert abs(seen["position"] - 1500) <= 2, seen
