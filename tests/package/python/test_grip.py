"""Gripping through Python on a physical gripper: the simulator over veth (see wire.py),
one row per outcome and failure; the verdicts are the library's, the package only
reports them."""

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
