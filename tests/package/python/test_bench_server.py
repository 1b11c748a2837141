"""The bench server without a browser: its guards and its answers to bad requests, which
page controls, one command at a time, and letting go of the gripper when the last page or
the server ends. On the simulated gripper, or on a scripted one where a command must take
its time."""

import csv
import dataclasses
import io
import os
import re
import select
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.request

import pytest

import mxk7
from mxk7.bench import server as bench_server
from mxk7.bench.guards import Guards
from mxk7.bench.session import GripperSession
from mxk7.motion import Motion

from bench_support import Client, Stream, bench_process, server_thread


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
@pytest.mark.parametrize("path", ["/", "/bench.js", "/events", "/api/state", "/api/record.csv",
                                  "/api/report.json", "/api/log.csv"])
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
    ("stop", {}), ("disconnect", {}), ("reconnect", {}), ("take_control", {}),
    ("connect", {"adapter": "eth0"}), ("scan", {}),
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


@pytest.mark.parametrize("name, arguments, text", [
    ("move", {"target": 4096}, "target must be 0..4095, not 4096"),
    ("move", {"target": True}, "target must be an integer, not bool"),
    ("move", {"target": "12"}, "target must be an integer, not str"),
    ("move", {"target": 12.0}, "target must be an integer, not float"),
    ("move", {}, "target is missing"),
    ("move", {"target": 10, "speed": 5001}, "speed must be 0..5000, not 5001"),
    ("move", {"target": 10, "torque": 101}, "torque must be 0..100, not 101"),
    ("move_to", {"target": 10, "speed": 0}, "speed must be 1..5000, not 0"),
    ("grip", {"target": 10, "speed": 0}, "speed must be 1..5000, not 0"),
    ("grip", {"target": 10, "part_min": 1600, "part_max": 1400},
     "part must be (low, high) with low <= high, not (1600, 1400)"),
    ("grip", {"target": 10, "part_min": 1400}, "part_max is missing"),
    ("grip", {"target": 10, "timeout": 0}, "timeout must be > 0 and at most 2147483 s, not 0.0"),
    ("grip", {"target": 10, "timeout": "5"}, "timeout must be a number, not str"),
    ("connect", {"station": 65535}, "station must be 0..65534, not 65535"),
    ("connect", {"adapter": 7}, "adapter must be the name of a capture adapter"),
    ("move", {"target": 10, "page": 5}, "page must be the page's id"),
])
def test_a_bad_argument_is_named_and_changes_nothing(bench, name, arguments, text):
    status, answer = bench.command(name, **arguments)
    assert (status, answer["error"]) == (400, text)
    state = bench.state()
    assert state["connected"] and state["where"]["dry_run"]  # nothing dropped
    assert state["status"]["position"] == 0 and state["status"]["target"] == 0


@pytest.mark.parametrize("method, path, body, code", [
    ("PUT", "/", b"", 405), ("DELETE", "/api/move", b"", 405), ("HEAD", "/", b"", 405),
    ("PATCH", "/api/move", b"{}", 405), ("OPTIONS", "/api/stop", b"", 405),
    ("POST", "/api/move", b"[" * 1500, 400),  # would recurse past Python's limit
    ("POST", "/api/move", b'{"a": ' * 9 + b"1" + b"}" * 9, 400),
    ("POST", "/api/move", b'{"target": ', 400), ("POST", "/api/move", b"\xff\xfe", 400),
    ("POST", "/api/move", b" " * 70000, 413),
    ("GET", "/nowhere", b"", 404),
])
def test_a_bad_request_gets_a_4xx_with_the_security_headers_and_moves_nothing(
        bench, method, path, body, code):
    connection = socket.create_connection(("127.0.0.1", bench.port), timeout=10)
    with connection, connection.makefile("rb") as answer:
        connection.sendall(f"{method} {path} HTTP/1.1\r\nHost: {bench.host}\r\n"
                           f"Origin: http://{bench.host}\r\nContent-Length: {len(body)}\r\n"
                           f"\r\n".encode() + body)
        status = int(answer.readline().split()[1])
        headers = {}
        for line in iter(answer.readline, b"\r\n"):
            name, _, value = line.decode().partition(":")
            headers[name.lower()] = value.strip()
    assert status == code
    for name, value in bench_server.SECURITY_HEADERS.items():
        assert headers[name.lower()] == value, name
    if code == 405:
        assert headers["allow"] == "GET, POST"
    assert position(bench) == 0 and bench.state()["connected"]


def test_a_malformed_request_line_gets_400_with_the_security_headers(bench):
    connection = socket.create_connection(("127.0.0.1", bench.port), timeout=10)
    with connection:
        connection.sendall(b"GARBAGE\r\n\r\n")
        answer = connection.makefile("rb").read()
    assert answer.startswith(b"HTTP/1.1 400 ") or answer.startswith(b"HTTP/1.0 400 ")
    assert b"X-Frame-Options: DENY" in answer


def test_the_record_of_a_move_downloads_as_csv(bench):
    assert bench.command("move_to", target=2000)[0] == 200
    state = bench.wait_for(lambda s: s["record"]["id"] == 1, "the record of the move")
    assert state["record"]["command"] == "move_to"
    status, data = bench.request("GET", "/api/record.csv")
    assert status == 200
    rows = list(csv.reader(line for line in io.StringIO(data.decode())
                           if not line.startswith("#")))
    assert rows[0] == ["time_s"] + [f.name for f in dataclasses.fields(mxk7.Status)]
    assert len(rows) - 1 == state["record"]["count"] > 1
    positions = [int(row[3]) for row in rows[1:]]
    assert positions[-1] == 2000
    times = [float(row[0]) for row in rows[1:]]
    assert times == sorted(times) and times[-1] < 20


def test_the_stream_sends_state_and_samples(bench):
    stream = Stream(bench)
    assert stream.status == 101
    frames = [stream.message() for _ in range(5)]
    stream.close()
    last = frames[-1]
    assert last["connected"] and last["serial"] == "SIM-0001" and last["pages"] == 1
    assert last["controller"] == "stream-page-1"
    assert set(last["status"]) >= {"position", "current", "load", "voltage", "angle"}
    assert all(len(sample) == 4 for frame in frames for sample in frame["samples"])
    times = [sample[0] for frame in frames for sample in frame["samples"]]
    assert times == sorted(times) and len(set(times)) == len(times)  # no sample twice


@pytest.mark.parametrize("origin, token, upgrade, status", [
    ("http://evil.example", True, True, 403),  # a foreign page's WebSocket
    (None, True, True, 403),  # <img src>, EventSource from elsewhere: no Origin, no token
    (True, None, True, 403), (True, "guessed", True, 403),
    (True, True, False, 400),  # no WebSocket
])
def test_a_foreign_stream_is_refused_and_never_counts_as_a_page(bench, origin, token, upgrade,
                                                                 status):
    stream = Stream(bench, origin=origin, token=token, upgrade=upgrade)
    assert stream.status == status
    stream.close()
    assert bench.state()["pages"] == 0


def test_a_foreign_stream_leaves_the_gripper_connected(bench):
    for origin in ("http://evil.example", None):
        Stream(bench, origin=origin).close()
    time.sleep(bench_server.PAGE_GONE_AFTER + 0.5)
    assert bench.state()["connected"]


def test_a_stream_needs_the_pages_id(bench):
    assert Stream(bench, page="x").status == 400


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

    def move(self, target, speed, torque):
        self.moves.append(("move", target))

    def move_to(self, target, speed, torque):
        self.moves.append(target)
        self.stopped.wait(10)
        return Motion(False, False, self.read(), 0.5)

    def stop(self):
        self.stops += 1
        self.stopped.set()

    def close(self):
        self.closed = True


@pytest.fixture
def scripted():
    ScriptedGripper.opened.clear()
    with server_thread(GripperSession(opener=ScriptedGripper)) as server:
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
    assert (first["status"], first["answer"]["outcome"]) == (200, "stopped")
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
    state = client.wait_for(lambda s: not s["holding"], "the lamp off")
    assert state["part_lost"] == state["result"]["id"]  # no command let it go


def test_closing_the_last_page_stops_the_jaw_and_closes_the_gripper(scripted):
    client, gripper = scripted
    stream = Stream(client)
    stream.message()
    time.sleep(0.2)
    assert not gripper.closed
    stream.close()  # the tab is closed
    time.sleep(bench_server.PAGE_GONE_AFTER - 1)  # a reload would be back by now
    assert not gripper.closed
    client.wait_for(lambda s: not s["connected"], "the gripper closed", timeout=5)
    assert gripper.stops >= 1 and gripper.closed


def test_one_page_controls_others_watch_stop_and_may_take_over(scripted):
    client, gripper = scripted
    first, second = Stream(client, page="first-page"), Stream(client, page="second-page")
    assert second.message()["controller"] == "first-page"
    status, answer = client.command("move", page="second-page", target=100)
    assert (status, answer["not_yours"]) == (409, True)
    assert answer["error"].startswith("Another page controls the gripper")
    assert client.command("stop", page="second-page")[0] == 200  # Stop from every page
    second.send({"type": "stop", "id": 7})
    answer = next(m for m in iter(second.message, None) if m.get("type") == "stop")
    assert (answer["id"], answer["ok"], answer["outcome"]) == (7, True, "stopped")
    assert gripper.stops == 2
    assert client.command("take_control", page="second-page")[0] == 200
    assert client.command("move", page="first-page", target=100)[0] == 409
    assert client.command("move", page="second-page", target=100)[0] == 200
    first.close(), second.close()


def test_a_reload_keeps_control_and_leaves_the_other_pages_alone(scripted):
    client, gripper = scripted
    first, second = Stream(client, page="first-page"), Stream(client, page="second-page")
    first.message(), second.message()
    first.close()  # reloaded: the same tab opens its stream again
    time.sleep(0.5)
    first = Stream(client, page="first-page")
    assert first.message()["controller"] == "first-page"
    second.close()  # the other tab closed
    time.sleep(bench_server.PAGE_GONE_AFTER + 0.5)
    state = client.state()
    assert state["connected"] and state["controller"] == "first-page" and state["pages"] == 1
    assert client.command("move", page="first-page", target=100)[0] == 200
    assert not gripper.closed
    first.close()


def test_the_controlling_page_gone_for_good_frees_control(scripted):
    client, _ = scripted
    first, second = Stream(client, page="first-page"), Stream(client, page="second-page")
    first.message(), second.message()
    first.close()
    client.wait_for(lambda s: s["controller"] is None, "control freed", timeout=8)
    assert client.state()["connected"]
    # With no page in control, a command takes it.
    assert client.command("move", page="second-page", target=100)[0] == 200
    assert client.state()["controller"] == "second-page"
    second.close()


def test_a_command_past_its_deadline_is_not_sent_and_moves_nothing(scripted):
    client, gripper = scripted
    now = client.state()["now"]
    status, answer = client.command("grip", target=4000, deadline=now - 0.5)
    assert (status, answer["not_sent"]) == (409, True)
    assert answer["error"].startswith("Not sent: the command reached the bench")
    assert gripper.moves == []
    assert client.command("grip", target=4000, deadline=client.state()["now"] + 5)[0] == 200
    assert len(gripper.moves) == 1


def test_a_failed_connect_leaves_the_connected_gripper(bench):
    assert bench.command("move", target=700)[0] == 200
    status, answer = bench.command("connect", adapter="no-such-adapter", station=0)
    assert status == 502
    state = bench.state()
    assert state["connected"] and state["where"]["dry_run"] and state["serial"] == "SIM-0001"
    assert bench.command("move_to", target=800)[0] == 200


class OnePhysical(ScriptedGripper):
    """Only one physical gripper can be open at a time; adapter "bad" has none."""

    open_now = 0

    def __init__(self, adapter, station, dry_run):
        if not dry_run and (OnePhysical.open_now or adapter == "bad"):
            raise mxk7.OpenError(f"no gripper on {adapter}")
        super().__init__(adapter, station, dry_run)
        self.physical = not dry_run
        OnePhysical.open_now += self.physical

    def close(self):
        if not self.closed:
            OnePhysical.open_now -= self.physical
        super().close()


def test_a_failed_connect_between_physical_grippers_puts_the_first_back():
    ScriptedGripper.opened.clear()
    with server_thread(GripperSession(opener=OnePhysical)) as server:
        client = Client(server)
        assert client.command("connect", adapter="eth1", station=2)[0] == 200
        status, answer = client.command("connect", adapter="bad", station=0)
        assert status == 502
        assert answer["error"] == "no gripper on bad; eth1, station 2 is connected again"
        state = client.state()
        assert state["connected"] and state["where"] == {"adapter": "eth1", "station": 2,
                                                         "dry_run": False}
        assert client.command("connect", adapter="eth3", station=0)[0] == 200
        assert client.state()["where"]["adapter"] == "eth3" and OnePhysical.open_now == 1


def test_too_many_connections_get_503_and_slow_clients_are_cut(bench, monkeypatch):
    monkeypatch.setattr(bench_server._Handler, "timeout", 3.0)
    stream = Stream(bench)  # a page open before the flood keeps its Stop
    stream.message()
    idle = []
    for _ in range(bench_server.MAX_CONNECTIONS + 10):
        sock = socket.create_connection(("127.0.0.1", bench.port), timeout=10)
        sock.sendall(b"GET / HTTP/1.1\r\n")  # and never the rest
        idle.append(sock)
    refused, waiting, deadline = [], list(idle), time.monotonic() + 2.0  # within the time-out
    while waiting and time.monotonic() < deadline:
        for sock in select.select(waiting, [], [], 0.1)[0]:
            waiting.remove(sock)
            if sock.recv(200).startswith(b"HTTP/1.1 503 "):
                refused.append(sock)
    accepted = [sock for sock in idle if sock not in refused]
    assert len(refused) >= 10 and len(accepted) < bench_server.MAX_CONNECTIONS
    stream.send({"type": "stop", "id": 1})
    assert next(m for m in iter(stream.message, None) if m.get("type") == "stop")["ok"]
    # The slow ones are cut after the time-out; then the server answers again.
    for sock in accepted:
        sock.settimeout(5)
        assert sock.recv(100) == b""
    for sock in idle:
        sock.close()
    assert bench.request("GET", "/api/state")[0] == 200
    stream.close()


def test_the_record_csv_names_the_gripper_and_the_command_and_carries_its_parameters(bench):
    assert bench.command("move_to", target=1500, speed=2000, torque=40)[0] == 200
    bench.wait_for(lambda s: s["record"]["id"] == 1, "the record of the move")
    connection = socket.create_connection(("127.0.0.1", bench.port), timeout=10)
    with urllib.request.urlopen(urllib.request.Request(
            f"http://{bench.host}/api/record.csv"), timeout=10) as answer:
        name = answer.headers["Content-Disposition"]
        text = answer.read().decode()
    connection.close()
    assert name.startswith('attachment; filename="mxk7-SIM-0001-move_to-') and \
        name.endswith('.csv"')
    header = [line for line in text.splitlines() if line.startswith("#")]
    assert header[:2] == ["# serial: SIM-0001", "# command: move_to"]
    assert {"# target: 1500", "# speed: 2000", "# torque: 40", "# outcome: arrived"} <= \
        set(header)
    rows = list(csv.reader(io.StringIO("\n".join(
        line for line in text.splitlines() if not line.startswith("#")))))
    assert rows[1][1] == "0xAA"  # a move with a torque limit


def test_the_event_log_and_the_report(bench):
    assert bench.command("move_to", target=900)[0] == 200
    bench.wait_for(lambda s: s["record"]["command"] == "move_to", "the record of the move")
    assert bench.command("grip", target=4095)[0] == 200
    bench.wait_for(lambda s: s["record"]["command"] == "grip", "the record of the grip")
    status, events = bench.request("GET", "/api/events.json")
    kinds = [(e["kind"], e["text"].split(" ")[0]) for e in events["events"]]
    assert kinds[0] == ("connect", "connected")
    assert ("verdict", "move_to:") in kinds and ("verdict", "grip:") in kinds
    assert events["events"][-1]["text"].startswith("grip: no_part at 4095")
    status, report = bench.request("GET", "/api/report.json")
    assert status == 200
    assert (report["serial"], report["version"], report["library"]) == (
        "SIM-0001", "MX-K7-SIM_V1.0", mxk7.__version__)
    assert report["where"] == {"adapter": None, "station": 0, "dry_run": True}
    assert report["record"]["command"] == "grip" and report["record"]["samples"]
    assert [r["command"] for r in report["records"]] == ["move_to", "grip"]
    assert report["records"][0]["parameters"]["target"] == 900
    assert report["events"] == events["events"]


@pytest.mark.parametrize("ending", [signal.SIGINT, signal.SIGTERM])
def test_ctrl_c_or_sigterm_ends_the_server_and_closes_the_gripper(ending):
    with bench_process("--dry-run") as (process, url):
        request = urllib.request.Request(url + "api/state")
        with urllib.request.urlopen(request, timeout=10) as answer:
            assert b'"connected": true' in answer.read()
        process.send_signal(ending)
        assert process.wait(timeout=20) == 0
        assert process.stderr.read() == ""


def test_the_session_lets_go_on_shutdown():
    ScriptedGripper.opened.clear()
    session = GripperSession(opener=ScriptedGripper)
    session.connect(None, 0, True)
    session.shutdown()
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


@pytest.mark.parametrize("address, warned", [("0.0.0.0", True), ("127.0.0.1", False),
                                             ("::1", False)])
def test_a_listen_address_beyond_loopback_is_warned_about(address, warned):
    with bench_process("--listen", address, "--dry-run") as (process, url):
        process.send_signal(signal.SIGINT)
        process.wait(timeout=20)
        errors = process.stderr.read()
    assert ("anyone who can reach port" in errors) is warned, errors
    if warned:
        served = re.search(r":(\d+)/$", url).group(1)  # asked for port 0: the one bound
        assert errors.startswith(f"mxk7 bench: WARNING: listening on {address}: anyone who "
                                 f"can reach port {served} of this machine over the network "
                                 "can move, grip and stop the gripper; there is no login.")


def test_a_listening_socket_handed_over_is_served():
    listening = socket.socket()
    listening.bind(("127.0.0.1", 0))
    listening.listen(8)
    port = listening.getsockname()[1]
    env = dict(os.environ, MXK7_LISTEN_FD=str(listening.fileno()), MXK7_IFACE="veth-m",
               MXK7_SIM_IFACE="veth-s")
    with bench_process("--dry-run", port=None, env=env, pass_fds=[listening.fileno()]) as \
            (process, url):
        listening.close()
        assert url == f"http://127.0.0.1:{port}/"
        with urllib.request.urlopen(url + "api/config", timeout=10) as answer:
            presets = __import__("json").load(answer)["presets"]
        assert (presets["adapter"], presets["not_a_gripper"]) == ("veth-m", "veth-s")


def test_the_bench_beside_the_simulator_is_one_command_reached_from_the_host():
    """mxk7-sim hands the bench a socket on the host's loopback: the page of a bench inside
    the simulator's namespace opens in the host's browser, the simulator's adapter chosen."""
    runner = os.environ.get("MXK7_SIM_NETNS")
    if not runner:
        pytest.skip("needs the simulator's launcher (MXK7_SIM_NETNS)")
    process = subprocess.Popen([runner, "--obstacle", "1500", "--", sys.executable, "-B", "-m",
                                "mxk7", "bench"], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True,
                               env=dict(os.environ, MXK7_PROGRESS="0"))
    try:
        line = process.stdout.readline()
        if not line and process.wait(timeout=20) == 77:
            pytest.skip(f"no network namespace here: {process.stderr.read().strip()}")
        assert "(on the host's loopback, from the simulator's namespace)" in line, line
        url = line.split()[2]
        client = Client.__new__(Client)
        client.port = int(url.rsplit(":", 1)[1].strip("/"))
        client.host = f"127.0.0.1:{client.port}"
        page = client.request("GET", "/")[1].decode()
        client.token = page.split('name="mxk7-token" content="')[1].split('"')[0]
        status, config = client.request("GET", "/api/config")
        assert config["presets"]["adapter"] == "mxk7m"
        assert config["presets"]["not_a_gripper"] == "mxk7s"
        status, answer = client.command("connect", adapter="mxk7m", station=0)
        assert status == 200, answer
        assert client.command("move_to", target=400, speed=3000)[0] == 200
    finally:
        process.send_signal(signal.SIGINT)
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        process.stdout.close()
        process.stderr.close()
