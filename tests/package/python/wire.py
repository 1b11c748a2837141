"""Runs a scenario script against the simulator on a veth pair in a private network
namespace (tools/sim_netns.sh: root or an unprivileged user namespace; where neither can
be made the test skips with the reason): the script prints one JSON line with what it saw,
and nothing else may reach its standard output.

Environment: MXK7_SIM_NETNS (the script), MXK7_SIM (the simulator to serve).
"""

import json
import os
import subprocess
import sys

import pytest

def run(script, scenario, *simulator_options, **environment):
    command = [os.environ["MXK7_SIM_NETNS"], *simulator_options, "--",
               sys.executable, "-B", str(script), scenario]
    # The discovery progress goes to the logger "mxk7": no MXK7_PROGRESS=0 is needed to
    # keep it off standard output.
    clean = {name: value for name, value in os.environ.items() if name != "MXK7_PROGRESS"}
    done = subprocess.run(command, capture_output=True, text=True, timeout=120,
                          env=dict(clean, **environment))
    if done.returncode == 77:
        pytest.skip(done.stderr.strip())
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert len(lines) == 1, f"more than the scenario's line on stdout:\n{done.stdout}"
    return json.loads(lines[0])
