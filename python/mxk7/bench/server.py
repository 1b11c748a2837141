"""The bench server: the page, its live stream and its commands over HTTP.

GET  /                  the page, with the token it sends back with every command
GET  /bench.css, .js    its style and script
GET  /api/config        library version, presets from the command line
GET  /api/adapters      the capture adapters
GET  /api/state         the state once, without samples
GET  /events            Server-Sent Events: state and new samples, 30 times a second
GET  /api/record.csv    the status of every cycle of the last move or grip
GET  /api/record.json   the same for the page's plot
POST /api/COMMAND       connect, disconnect, move, move_to, grip, stop, reconnect, close;
                        a JSON body with the token and the command's arguments
"""

from __future__ import annotations

import csv
import dataclasses
import http.server
import io
import json
import socket
import threading
import time
from importlib import resources
from typing import Any, Callable, Dict, Optional, Tuple

from .. import __version__
from ..errors import Error
from ..functions import list_adapters
from ..status import Status
from .guards import Guards, host_form
from .station import Busy, Station

STREAM_PERIOD = 1 / 30  # seconds between two updates of the page
PAGE_GONE_AFTER = 1.0  # seconds without a page before the jaw is stopped and the gripper closed
MAX_BODY = 4096

_SECURITY_HEADERS = {
    "Cache-Control": "no-store",
    "X-Content-Type-Options": "nosniff",
    "X-Frame-Options": "DENY",
    "Referrer-Policy": "no-referrer",
    "Content-Security-Policy": "default-src 'none'; script-src 'self'; style-src 'self'; "
                               "img-src 'self' data:; connect-src 'self'; base-uri 'none'; "
                               "form-action 'none'; frame-ancestors 'none'",
}
_STATIC = {"/bench.css": ("bench.css", "text/css; charset=utf-8"),
           "/bench.js": ("bench.js", "text/javascript; charset=utf-8")}
CSV_COLUMNS = ["time_s"] + [field.name for field in dataclasses.fields(Status)]


class BadRequest(Exception):
    """An argument the page should not have sent."""


def _page_file(name: str) -> bytes:
    return resources.files(__package__).joinpath("page", name).read_bytes()


def _integer(body: Dict[str, Any], name: str, low: int, high: int,
             default: Optional[int] = None) -> int:
    value = body.get(name, default)
    if value is None and default is None:
        raise BadRequest(f"{name} is missing")
    if isinstance(value, bool) or not isinstance(value, int) or not low <= value <= high:
        raise BadRequest(f"{name} must be a whole number {low}..{high}")
    return value


def _torque(body: Dict[str, Any]) -> Optional[int]:
    if body.get("torque") is None:
        return None
    return _integer(body, "torque", 0, 100)


def _part(body: Dict[str, Any]) -> Optional[Tuple[int, int]]:
    if body.get("part_min") is None and body.get("part_max") is None:
        return None
    low, high = _integer(body, "part_min", 0, 4095), _integer(body, "part_max", 0, 4095)
    if low > high:
        raise BadRequest("part_min must not be above part_max")
    return low, high


def _timeout(body: Dict[str, Any]) -> float:
    value = body.get("timeout", 15)
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not 0 < value <= 60:
        raise BadRequest("timeout must be more than 0 and at most 60 s")
    return float(value)


def _commands(station: Station) -> Dict[str, Callable[[Dict[str, Any]], Dict[str, Any]]]:
    def connect(body: Dict[str, Any]) -> Dict[str, Any]:
        adapter = body.get("adapter") or None
        if adapter is not None and not isinstance(adapter, str):
            raise BadRequest("adapter must be a name")
        station_number = _integer(body, "station", 0, 65535, 0)
        return station.connect(adapter, station_number, adapter is None)

    return {
        "connect": connect,
        "disconnect": lambda body: station.disconnect(),
        "move": lambda body: station.move(_integer(body, "target", 0, 4095),
                                          _integer(body, "speed", 0, 5000, 1000), _torque(body)),
        "move_to": lambda body: station.move_to(_integer(body, "target", 0, 4095),
                                                _integer(body, "speed", 0, 5000, 1000),
                                                _torque(body)),
        "grip": lambda body: station.grip(_integer(body, "target", 0, 4095),
                                          _integer(body, "speed", 1, 5000, 500), _torque(body),
                                          _part(body), _timeout(body)),
        "stop": lambda body: station.stop(),
        "reconnect": lambda body: station.reconnect(),
    }


class BenchServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    # Several tabs and the browser's own connections; the default backlog of 5 drops some.
    request_queue_size = 32

    def __init__(self, address: str, port: int, station: Station,
                 presets: Dict[str, Any]) -> None:
        self.address_family = socket.AF_INET6 if ":" in address else socket.AF_INET
        super().__init__((address, port), _Handler)
        self.station = station
        self.presets = presets
        self.guards = Guards(address, self.server_address[1])
        self.url = f"http://{host_form(address)}:{self.server_address[1]}/"
        self.commands = _commands(station)
        self.streams = 0
        self.had_page = False
        self._watch_lock = threading.Condition()
        self.closing = False
        self._watcher = threading.Thread(target=self._watch_pages, name="mxk7 page watch",
                                         daemon=True)
        self._watcher.start()

    def stream_opened(self) -> None:
        with self._watch_lock:
            self.streams += 1
            self.had_page = True
            self._watch_lock.notify_all()

    def stream_closed(self) -> None:
        with self._watch_lock:
            self.streams -= 1
            self._watch_lock.notify_all()

    def close_bench(self) -> None:
        with self._watch_lock:
            self.closing = True
            self._watch_lock.notify_all()
        self.station.shutdown()

    def _watch_pages(self) -> None:
        """Once the last page is gone for PAGE_GONE_AFTER, stop the jaw and close the
        gripper: nobody is watching it any more."""
        with self._watch_lock:
            while not self.closing:
                self._watch_lock.wait_for(lambda: self.closing or
                                          (self.had_page and self.streams == 0))
                if self.closing:
                    return
                gone = not self._watch_lock.wait_for(lambda: self.closing or self.streams > 0,
                                                     timeout=PAGE_GONE_AFTER)
                if gone:
                    self.had_page = False
                    self._watch_lock.release()
                    try:
                        self.station.release()
                    finally:
                        self._watch_lock.acquire()


class _Handler(http.server.BaseHTTPRequestHandler):
    server: BenchServer
    protocol_version = "HTTP/1.1"
    timeout = 30  # seconds: a client that stops sending or reading loses its connection
    server_version = "mxk7-bench"
    sys_version = ""

    def log_message(self, format: str, *args: Any) -> None:
        pass  # the terminal shows the address and failures, not every request

    # ---- answers -----------------------------------------------------------------

    def _send(self, code: int, body: bytes, content_type: str,
              extra: Optional[Dict[str, str]] = None) -> None:
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in {**_SECURITY_HEADERS, **(extra or {})}.items():
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _json(self, code: int, value: Any) -> None:
        self._send(code, json.dumps(value).encode(), "application/json")

    def _refuse(self, reason: str) -> None:
        self._json(403, {"ok": False, "error": f"Forbidden: {reason}"})

    def _host(self) -> Optional[str]:
        host = self.headers.get("Host")
        if not isinstance(host, str) or not self.server.guards.host_allowed(host):
            self._refuse("this server answers only to its own address")
            return None
        return host

    # ---- GET ---------------------------------------------------------------------

    def do_GET(self) -> None:
        if self._host() is None:
            return
        path = self.path.split("?", 1)[0]
        if path == "/":
            page = _page_file("index.html").replace(b"{{token}}",
                                                    self.server.guards.token.encode())
            self._send(200, page, "text/html; charset=utf-8")
        elif path in _STATIC:
            name, kind = _STATIC[path]
            self._send(200, _page_file(name), kind)
        elif path == "/api/config":
            self._json(200, {"library": __version__, "presets": self.server.presets})
        elif path == "/api/adapters":
            try:
                found = [{"name": a.name, "description": a.description} for a in list_adapters()]
                self._json(200, {"ok": True, "adapters": found})
            except Error as e:
                self._json(200, {"ok": False, "adapters": [], "error": str(e)})
        elif path == "/api/state":
            self._json(200, self.server.station.view(self.server.station.newest())[0])
        elif path == "/events":
            self._stream()
        elif path in ("/api/record.csv", "/api/record.json"):
            self._record(path.endswith(".csv"))
        else:
            self._json(404, {"ok": False, "error": "Not found"})

    def _record(self, as_csv: bool) -> None:
        command, samples = self.server.station.record()
        if not as_csv:
            rows = [[round(t, 4), s.position, s.current, s.load, s.target] for t, s in samples]
            self._json(200, {"command": command, "samples": rows})
            return
        text = io.StringIO()
        writer = csv.writer(text, lineterminator="\n")
        writer.writerow(CSV_COLUMNS)
        for t, status in samples:
            writer.writerow([f"{t:.4f}"] + [getattr(status, name) for name in CSV_COLUMNS[1:]])
        name = f"mxk7-{command or 'record'}.csv"
        self._send(200, text.getvalue().encode(), "text/csv; charset=utf-8",
                   {"Content-Disposition": f'attachment; filename="{name}"'})

    def _stream(self) -> None:
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        for name, value in _SECURITY_HEADERS.items():
            self.send_header(name, value)
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        server = self.server
        server.stream_opened()
        seen = 0
        try:
            deadline = time.monotonic()
            while not server.closing:
                state, samples, seen = server.station.view(seen)
                state["samples"] = [[round(t, 4), s.position, s.current, s.load]
                                    for t, s in samples]
                self.wfile.write(b"data: " + json.dumps(state).encode() + b"\n\n")
                self.wfile.flush()
                deadline = max(deadline + STREAM_PERIOD, time.monotonic())
                time.sleep(max(0.0, deadline - time.monotonic()))
        except (BrokenPipeError, ConnectionResetError, OSError):
            pass  # the page went away
        finally:
            server.stream_closed()

    # ---- POST --------------------------------------------------------------------

    def do_POST(self) -> None:
        host = self._host()
        if host is None:
            return
        try:
            length = int(self.headers.get("Content-Length", "0"))
        except ValueError:
            length = -1
        if not 0 <= length <= MAX_BODY:
            self.close_connection = True
            self._json(413, {"ok": False, "error": "Request too large"})
            return
        raw = self.rfile.read(length)
        try:
            body = json.loads(raw or b"{}")
        except ValueError:
            body = None
        token = body.get("token") if isinstance(body, dict) else None
        if not self.server.guards.change_allowed(host, self.headers.get("Origin"), token):
            self._refuse("commands are taken only from the bench page itself")
            return
        if not isinstance(body, dict):
            self._json(400, {"ok": False, "error": "The body must be a JSON object"})
            return
        name = self.path.split("?", 1)[0].removeprefix("/api/")
        if name == "close":
            self.server.station.release()
            self._json(200, {"ok": True})
            return
        command = self.server.commands.get(name)
        if command is None:
            self._json(404, {"ok": False, "error": "No such command"})
            return
        try:
            self._json(200, {"ok": True, **command(body)})
        except Busy as e:
            self._json(409, {"ok": False, "error": str(e)})
        except (BadRequest, ValueError, TypeError) as e:
            self._json(400, {"ok": False, "error": str(e)})
        except Error as e:
            self._json(502, {"ok": False, "error": str(e)})
        except Exception as e:  # a fault of the bench itself: say so rather than hang up
            self._json(500, {"ok": False, "error": f"Bench failure: {type(e).__name__}: {e}"})


def serve(address: str, port: int, presets: Dict[str, Any],
          ready: Callable[[BenchServer], None]) -> None:
    """Serves until KeyboardInterrupt (Ctrl+C, or SIGTERM turned into one by the caller);
    then stops the jaw and closes the gripper."""
    station = Station()
    server = BenchServer(address, port, station, presets)
    try:
        if presets.get("connect"):
            station.connect(presets["adapter"], presets["station"], presets["dry_run"])
        ready(server)
        server.serve_forever(poll_interval=0.2)
    finally:
        server.close_bench()
        server.server_close()
