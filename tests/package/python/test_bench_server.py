"""The bench server without a browser: its guards, one command at a time, and letting go of
the gripper when the page or the server ends. On the simulated gripper, or on a scripted
one where a command must take its time."""

import csv
import dataclasses
import http.client
import io
import json
import signal
import subprocess
import sys
import threading
import time
import urllib.request

import pytest

import mxk7
from mxk7.bench.guards import Guards
from mxk7.bench.station import Station
from mxk7.motion import Motion

from bench_support import Client, bench_process, server_thread


@pytest.fixture
def bench():
    with server_thread() as server:
        client = Client(server)
        status, answer = client.command("connect", adapter=None, station=0)
        assert (status, answer["serial"]) == (200, "SIM-0001")
        yield client


def position(client):
    return client.state()["status"]["position"]


def test_the_page_and_a_command_from_it(bench):
    status, page = bench.request("GET", "/")
    assert status == 200 and bench.token.encode() in page
    assert bench.command("move", target=1234, speed=1000)[0] == 200
    bench.wait_for(lambda s: s["status"]["position"] == 1234, "the jaw at 1234")


@pytest.mark.parametrize("host", [
    "evil.example:{port}",  # a rebound name
    "127.0.0.1.evil.example:{port}", "localhost.evil.example:{port}",
    "127.0.0.1:{other}", "127.0.0.1", "", "[::1]:{port}",
])
@pytest.mark.parametrize("path", ["/", "/bench.js", "/events", "/api/state", "/api/record.csv"])
def test_a_foreign_host_header_gets_403(bench, host, path):
    status, answer = bench.request("GET", path, host=host.format(port=bench.port,
                                                                 other=bench.port + 1))
    assert status == 403
    assert answer["error"].startswith("Forbidden")


@pytest.mark.parametrize("host", ["127.0.0.1:{port}", "localhost:{port}", "LOCALHOST:{port}"])
def test_the_served_names_are_answered(bench, host):
    assert bench.request("GET", "/", host=host.format(port=bench.port))[0] == 200


def test_a_command_with_a_foreign_host_gets_403_and_moves_nothing(bench):
    foreign = f"evil.example:{bench.port}"
    status, _ = bench.request("POST", "/api/move", {"token": bench.token, "target": 3000},
                              host=foreign, origin=f"http://{foreign}")
    assert status == 403
    time.sleep(0.05)
    assert position(bench) == 0


@pytest.mark.parametrize("origin, token", [
    ("http://evil.example", True),  # a page elsewhere that somehow learnt the token
    ("http://127.0.0.1:{other}", True), ("https://127.0.0.1:{port}", True), ("null", True),
    (None, True),
    (True, None),  # the page's origin without the token: a form or script from elsewhere
    (True, "guessed"), (True, ""),
])
@pytest.mark.parametrize("name, arguments", [
    ("move", {"target": 3000}), ("move_to", {"target": 3000}), ("grip", {"target": 3000}),
    ("stop", {}), ("disconnect", {}), ("close", {}), ("reconnect", {}),
    ("connect", {"adapter": "eth0"}),
])
def test_a_change_from_elsewhere_gets_403_and_changes_nothing(bench, origin, token, name,
                                                              arguments):
    if isinstance(origin, str):
        origin = origin.format(port=bench.port, other=bench.port + 1)
    status, answer = bench.command(name, token=token or False, origin=origin, **arguments)
    assert status == 403
    assert answer["error"] == "Forbidden: commands are taken only from the bench page itself"
    time.sleep(0.05)
    state = bench.state()
    assert state["connected"] and state["where"]["dry_run"]
    assert state["status"]["position"] == 0 and state["result"]["command"] == "connect"


def test_a_body_that_is_no_json_object_gets_403_without_token(bench):
    status, _ = bench.request("POST", "/api/move", None, origin=f"http://{bench.host}",
                              headers={"Content-Type": "text/plain"})
    assert status == 403


@pytest.mark.parametrize("arguments, text", [
    ({"target": 4096}, "target must be a whole number 0..4095"),
    ({"target": True}, "target must be a whole number 0..4095"),
    ({"target": "12"}, "target must be a whole number 0..4095"),
    ({}, "target is missing"),
    ({"target": 10, "speed": 5001}, "speed must be a whole number 0..5000"),
    ({"target": 10, "torque": 101}, "torque must be a whole number 0..100"),
])
def test_a_bad_argument_is_named_and_moves_nothing(bench, arguments, text):
    status, answer = bench.command("move", **arguments)
    assert (status, answer["error"]) == (400, text)
    assert position(bench) == 0


def test_the_record_of_a_move_downloads_as_csv(bench):
    assert bench.command("move_to", target=2000)[0] == 200
    state = bench.wait_for(lambda s: s["record"]["id"] == 1, "the record of the move")
    assert state["record"]["command"] == "move_to"
    status, data = bench.request("GET", "/api/record.csv")
    assert status == 200
    rows = list(csv.reader(io.StringIO(data.decode())))
    assert rows[0] == ["time_s"] + [f.name for f in dataclasses.fields(mxk7.Status)]
    assert len(rows) - 1 == state["record"]["count"] > 1
    positions = [int(row[3]) for row in rows[1:]]
    assert positions[-1] == 2000
    times = [float(row[0]) for row in rows[1:]]
    assert times == sorted(times) and times[-1] < 20


def test_the_stream_sends_state_and_samples(bench):
    connection = http.client.HTTPConnection("127.0.0.1", bench.port, timeout=10)
    connection.request("GET", "/events")
    response = connection.getresponse()
    assert response.getheader("Content-Type") == "text/event-stream"
    frames = []
    while len(frames) < 5:
        line = response.fp.readline()
        if line.startswith(b"data: "):
            frames.append(line[6:])
    connection.close()
    last = json.loads(frames[-1])
    assert last["connected"] and last["serial"] == "SIM-0001"
    assert set(last["status"]) >= {"position", "current", "load", "voltage", "angle"}
    assert all(len(sample) == 4 for frame in frames for sample in json.loads(frame)["samples"])


@dataclasses.dataclass
class Grip:
    outcome: str
    status: mxk7.Status
    elapsed: float


class ScriptedGripper:
    """A gripper whose move_to runs until it is stopped; it counts what reached it."""

    cycle = 0.001
    serial, version = "SCRIPTED", "1"
    opened = []

    def __init__(self, adapter, station, dry_run):
        self.moves, self.stops, self.closed = [], 0, False
        self.position = 0
        self.held = False
        self.stopped = threading.Event()
        ScriptedGripper.opened.append(self)

    def read(self):
        return mxk7.Status(0xA1, 0, self.position, 0, 0, 0, 0, 120, 25, 1)

    def holding(self):
        return self.held

    def grip(self, target, speed, torque, part, timeout):
        self.moves.append((target, speed, torque, part, timeout))
        self.position, self.held = 1500, True
        return Grip("holding", self.read(), 0.25)

    def move_to(self, target, speed, torque):
        self.moves.append(target)
        self.stopped.wait(10)
        return Motion(False, True, self.read(), 0.5)

    def stop(self):
        self.stops += 1
        self.stopped.set()

    def close(self):
        self.closed = True


@pytest.fixture
def scripted():
    ScriptedGripper.opened.clear()
    with server_thread(Station(opener=ScriptedGripper)) as server:
        client = Client(server)
        assert client.command("connect")[0] == 200
        yield client, ScriptedGripper.opened[0]


def test_a_command_while_another_runs_is_refused_not_queued(scripted):
    client, gripper = scripted
    first = {}
    worker = threading.Thread(target=lambda: first.update(zip(
        ("status", "answer"), client.command("move_to", target=3000))))
    worker.start()
    client.wait_for(lambda s: s["busy"] == "move_to", "the move_to running")
    for name, arguments in [("move", {"target": 10}), ("grip", {"target": 10}),
                            ("connect", {}), ("disconnect", {}), ("reconnect", {})]:
        status, answer = client.command(name, **arguments)
        assert (status, answer["error"]) == (409, "Refused: move_to is still running; wait "
                                                  "for it to end or press Stop")
    assert gripper.moves == [3000] and not gripper.closed
    assert client.command("stop")[0] == 200  # stop gets through while a command runs
    worker.join(timeout=10)
    assert (first["status"], first["answer"]["outcome"]) == (200, "held")
    assert gripper.moves == [3000]  # nothing ran after it: nothing was queued
    assert client.command("move_to", target=5)[0] == 200  # and the next one is taken


def test_a_grips_verdict_and_the_holding_lamp_reach_the_page(scripted):
    client, gripper = scripted
    status, answer = client.command("grip", target=4000, speed=300, torque=20, part_min=1400,
                                    part_max=1600, timeout=5)
    assert (status, answer["outcome"], answer["elapsed"]) == (200, "holding", 0.25)
    assert gripper.moves == [(4000, 300, 20, (1400, 1600), 5.0)]
    state = client.wait_for(lambda s: s["holding"], "holding")
    assert (state["result"]["command"], state["result"]["outcome"]) == ("grip", "holding")
    assert state["result"]["status"]["position"] == 1500
    gripper.held = False  # the part is lost
    client.wait_for(lambda s: not s["holding"], "the lamp off")


@pytest.mark.parametrize("arguments, text", [
    ({"part_min": 1600, "part_max": 1400}, "part_min must not be above part_max"),
    ({"part_min": 1400}, "part_max is missing"),
    ({"timeout": 0}, "timeout must be more than 0 and at most 60 s"),
    ({"speed": 0}, "speed must be a whole number 1..5000"),
])
def test_a_bad_grip_is_refused_before_the_gripper(scripted, arguments, text):
    client, gripper = scripted
    assert client.command("grip", target=4000, **arguments) == (400, {"ok": False,
                                                                      "error": text})
    assert gripper.moves == []


def test_closing_the_page_stops_the_jaw_and_closes_the_gripper(scripted):
    client, gripper = scripted
    connection = http.client.HTTPConnection("127.0.0.1", client.port, timeout=10)
    connection.request("GET", "/events")
    stream = connection.getresponse()
    stream.fp.readline()
    time.sleep(0.2)
    assert not gripper.closed
    stream.close()
    connection.close()  # the tab is closed
    client.wait_for(lambda s: not s["connected"], "the gripper closed", timeout=5)
    assert gripper.stops >= 1 and gripper.closed


def test_the_pages_close_beacon_stops_and_closes_at_once(scripted):
    client, gripper = scripted
    assert client.command("close")[0] == 200
    assert gripper.stops == 1 and gripper.closed and not client.state()["connected"]


def test_ctrl_c_ends_the_server_and_closes_the_gripper():
    with bench_process("--dry-run") as (process, url):
        request = urllib.request.Request(url + "api/state")
        with urllib.request.urlopen(request, timeout=10) as answer:
            assert b'"connected": true' in answer.read()
        process.send_signal(signal.SIGINT)
        assert process.wait(timeout=20) == 0
        assert process.stderr.read() == ""


def test_the_station_lets_go_on_shutdown():
    ScriptedGripper.opened.clear()
    station = Station(opener=ScriptedGripper)
    station.connect(None, 0, True)
    station.shutdown()
    gripper = ScriptedGripper.opened[0]
    assert gripper.stops == 1 and gripper.closed


@pytest.mark.parametrize("address, host, allowed", [
    ("127.0.0.1", "127.0.0.1:8765", True), ("127.0.0.1", "localhost:8765", True),
    ("127.0.0.1", "127.0.0.1:8766", False), ("127.0.0.1", "10.0.0.5:8765", False),
    ("10.1.2.3", "10.1.2.3:8765", True), ("10.1.2.3", "localhost:8765", False),
    ("::1", "[::1]:8765", True), ("::1", "localhost:8765", True), ("::1", "::1:8765", False),
    ("0.0.0.0", "192.168.7.9:8765", True), ("0.0.0.0", "bench.example:8765", False),
    ("::", "[fe80::1]:8765", True), ("::", "[fe80::1]:8000", False),
])
def test_the_served_address_decides_the_host_names(address, host, allowed):
    assert Guards(address, 8765).host_allowed(host) is allowed


def test_listen_takes_an_address_not_a_name():
    run = subprocess.run([sys.executable, "-B", "-m", "mxk7", "bench", "--listen", "localhost"],
                         capture_output=True, text=True, timeout=30)
    assert (run.returncode, run.stderr) == (
        2, "mxk7 bench: --listen takes an IP address, not 'localhost'\n")
