"""The bench server: the page, its live stream and its commands over HTTP.

GET  /                  the page, with the token it sends back with every command
GET  /bench.css, .js    its style and script
GET  /api/config        library version, presets from the command line, the server's boot id
GET  /api/adapters      the capture adapters
GET  /api/state         the state once, without samples
GET  /events            WebSocket (?page=ID&token=T): state and new samples, 30 times a
                        second; the page sends Stop on it
GET  /api/record.csv    the status of every cycle of the last move or grip
GET  /api/record.json   the same for the page's plot
GET  /api/events.json   the event log; /api/log.csv the same as a file
GET  /api/recipes.json  taught points and recipes; /api/recipes-export.json as a file
GET  /api/report.json   the commissioning report
POST /api/COMMAND       a JSON body with the token, the page's id, a deadline and the
                        command's arguments (see commands.py)
Any other method gets 405.
"""

from __future__ import annotations

import http.server
import json
import re
import secrets
import socket
import struct
import sys
import threading
import time
from importlib import resources
from typing import Any, Callable, Dict, Optional, Tuple
from urllib.parse import parse_qs

from .. import __version__
from ..errors import Error
from ..functions import list_adapters
from . import websocket
from .commands import BadRequest, Commands, NotSent, NotYours
from .guards import Guards, host_form
from .pages import Pages
from .recipes import RecipeBook
from .record import record_csv
from .session import Busy, GripperSession

STREAM_PERIOD = 1 / 30  # seconds between two updates of the page
PAGE_GONE_AFTER = 3.0  # seconds without a page (longer than a reload) before letting go
MAX_BODY = 65536  # an imported recipe file is the largest body
MAX_NESTING = 8  # the deepest JSON the page sends is 4
MAX_CONNECTIONS = 64  # beyond these, a connection gets 503 at once
MAX_PAGES = 32  # live streams
REQUEST_TIMEOUT = 10  # seconds: a client that stops sending or reading loses its connection
STREAM_SEND_TIMEOUT = 5  # seconds: a page that stops reading its stream loses it
_PAGE_ID = re.compile(r"[A-Za-z0-9_-]{8,64}")

SECURITY_HEADERS = {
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


def _page_file(name: str) -> bytes:
    return resources.files(__package__).joinpath("page", name).read_bytes()


def nesting(raw: bytes) -> int:
    """The deepest nesting of arrays and objects in a JSON text, strings skipped: measured
    before parsing, which would recurse as deep."""
    depth = deepest = 0
    in_string = escaped = False
    for byte in raw:
        if in_string:
            if escaped:
                escaped = False
            elif byte == 0x5C:
                escaped = True
            elif byte == 0x22:
                in_string = False
        elif byte == 0x22:
            in_string = True
        elif byte in (0x5B, 0x7B):
            depth += 1
            deepest = max(deepest, depth)
        elif byte in (0x5D, 0x7D):
            depth -= 1
    return deepest


def parse_body(raw: bytes) -> Any:
    """The JSON of a request body ({} when empty); BadRequest when it is not JSON or
    nested deeper than MAX_NESTING."""
    if not raw:
        return {}
    if nesting(raw) > MAX_NESTING:
        raise BadRequest(f"The body is nested deeper than {MAX_NESTING} levels")
    try:
        return json.loads(raw)
    except (ValueError, RecursionError):
        raise BadRequest("The body is not valid JSON") from None


class _Frames:
    """The stream's updates, made once for every page: state and the samples since the
    previous update, 30 times a second."""

    def __init__(self, server: "BenchServer") -> None:
        self._server = server
        self._lock = threading.Condition()
        self._frame: Tuple[int, int, int, str] = (0, 0, 0, "")  # number, after, newest, text
        self._thread = threading.Thread(target=self._make, name="mxk7 frames", daemon=True)
        self._thread.start()

    def state_text(self, after: int) -> Tuple[str, int]:
        state, samples, newest = self._server.session.view(after)
        state["samples"] = [[round(t, 4), s.position, s.current, s.load] for t, s in samples]
        state.update(self._server.shared_state())
        return json.dumps(state), newest

    def _make(self) -> None:
        due = time.monotonic()
        after = self._server.session.newest()
        number = 0
        while not self._server.closing:
            text, newest = self.state_text(after)
            number += 1
            with self._lock:
                self._frame = (number, after, newest, text)
                self._lock.notify_all()
            after = newest
            due = max(due + STREAM_PERIOD, time.monotonic())
            time.sleep(max(0.0, due - time.monotonic()))
        with self._lock:
            self._lock.notify_all()

    def next(self, shown: int, seen: int) -> Tuple[int, int, str]:
        """The update after frame `shown` for a page that has the samples up to `seen`:
        (frame number, newest sample, text)."""
        with self._lock:
            self._lock.wait_for(lambda: self._frame[0] != shown or self._server.closing,
                                timeout=1.0)
            number, after, newest, text = self._frame
        if shown < 0 or after != seen:  # a new page, or one that fell behind: its own
            text, newest = self.state_text(seen)
        return number, newest, text


class BenchServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    # Several tabs and the browser's own connections; the default backlog of 5 drops some.
    request_queue_size = 64

    def __init__(self, address: str, port: int, session: GripperSession, presets: Dict[str, Any],
                 listening: Optional[socket.socket] = None,
                 book: Optional[RecipeBook] = None) -> None:
        self.address_family = socket.AF_INET6 if ":" in address else socket.AF_INET
        super().__init__((address, port), _Handler, bind_and_activate=listening is None)
        if listening is not None:  # handed over by whoever made it (mxk7-sim)
            self.socket.close()
            self.socket = listening
            self.server_address = listening.getsockname()[:2]
        self.session = session
        self.presets = presets
        self.guards = Guards(address, self.server_address[1])
        self.url = f"http://{host_form(address)}:{self.server_address[1]}/"
        self.boot = secrets.token_hex(8)
        self.closing = False
        self.pages = Pages(session.release, PAGE_GONE_AFTER)
        self.book = book or RecipeBook()
        self.commands = Commands(session, self.pages, self.book)
        session.extra_report = lambda: {"recipes": self.book.to_json(),
                                        "repeatability": session.repeatability}
        self._connections = 0
        self._count_lock = threading.Lock()
        self.frames = _Frames(self)

    def shared_state(self) -> Dict[str, Any]:
        return {"boot": self.boot, "controller": self.pages.controller(),
                "pages": self.pages.count(), "recipes": self.book.revision}

    def process_request(self, request: Any, client_address: Any) -> None:
        with self._count_lock:
            full = self._connections >= MAX_CONNECTIONS
            if not full:
                self._connections += 1
        if full:
            _refuse_busy(request)
            self.shutdown_request(request)
            return
        super().process_request(request, client_address)

    def process_request_thread(self, request: Any, client_address: Any) -> None:
        try:
            super().process_request_thread(request, client_address)
        finally:
            with self._count_lock:
                self._connections -= 1

    def close_bench(self) -> None:
        self.closing = True
        self.pages.end()
        self.session.shutdown()


def _refuse_busy(request: socket.socket) -> None:
    body = b'{"ok": false, "error": "Too many connections to the bench server"}'
    head = ["HTTP/1.1 503 Service Unavailable", "Content-Type: application/json",
            f"Content-Length: {len(body)}", "Connection: close", "Retry-After: 1",
            *(f"{name}: {value}" for name, value in SECURITY_HEADERS.items())]
    try:
        request.settimeout(1.0)
        request.sendall("\r\n".join(head).encode() + b"\r\n\r\n" + body)
    except OSError:
        pass


def _send_timeout(connection: socket.socket, seconds: int) -> None:
    """A time limit on sending alone: the stream's reader blocks on the same socket for as
    long as the page stays, which a socket time-out would cut."""
    connection.settimeout(None)
    if sys.platform == "win32":
        value = struct.pack("I", seconds * 1000)
    else:
        value = struct.pack("ll", seconds, 0)
    connection.setsockopt(socket.SOL_SOCKET, socket.SO_SNDTIMEO, value)


class _Handler(http.server.BaseHTTPRequestHandler):
    server: BenchServer
    protocol_version = "HTTP/1.1"
    timeout = REQUEST_TIMEOUT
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
        for name, value in {**SECURITY_HEADERS, **(extra or {})}.items():
            self.send_header(name, value)
        self.end_headers()
        if getattr(self, "command", None) != "HEAD":
            self.wfile.write(body)

    def _json(self, code: int, value: Any, extra: Optional[Dict[str, str]] = None) -> None:
        self._send(code, json.dumps(value).encode(), "application/json", extra)

    def send_error(self, code: int, message: Optional[str] = None,
                   explain: Optional[str] = None) -> None:
        """http.server's own refusals (unknown method, bad request line, headers too
        long) with the same headers as every other answer, in JSON."""
        self.close_connection = True
        if getattr(self, "request_version", "HTTP/0.9") == "HTTP/0.9":
            self.request_version = "HTTP/1.1"  # a status line and headers, never a bare body
        extra = {"Connection": "close"}
        if code == 501:  # a method http.server has no handler for
            code, message = 405, "Method not allowed: the bench takes GET and POST"
            extra["Allow"] = "GET, POST"
        self._json(code, {"ok": False, "error": message or self.responses.get(
            code, ("Error",))[0]}, extra)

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
        host = self._host()
        if host is None:
            return
        path, _, query = self.path.partition("?")
        if path == "/":
            page = _page_file("index.html").replace(
                b"{{token}}", self.server.guards.token.encode()).replace(
                b"{{boot}}", self.server.boot.encode())
            self._send(200, page, "text/html; charset=utf-8")
        elif path in _STATIC:
            name, kind = _STATIC[path]
            self._send(200, _page_file(name), kind)
        elif path == "/api/config":
            self._json(200, {"library": __version__, "presets": self.server.presets,
                             "boot": self.server.boot})
        elif path == "/api/adapters":
            try:
                found = [{"name": a.name, "description": a.description} for a in list_adapters()]
                self._json(200, {"ok": True, "adapters": found})
            except Error as e:
                self._json(200, {"ok": False, "adapters": [], "error": str(e)})
        elif path == "/api/state":
            state = self.server.session.view(self.server.session.newest())[0]
            self._json(200, {**state, **self.server.shared_state()})
        elif path == "/events":
            self._stream(host, parse_qs(query))
        elif path in ("/api/record.csv", "/api/record.json"):
            self._record(path.endswith(".csv"))
        elif path == "/api/recipes.json":
            self._json(200, self.server.book.to_json())
        elif path == "/api/recipes-export.json":
            book = self.server.book.to_json()
            for key in ("file", "problem", "revision"):
                book.pop(key)
            self._send(200, json.dumps(book, indent=2, ensure_ascii=False).encode(),
                       "application/json",
                       {"Content-Disposition": 'attachment; filename="mxk7-recipes.json"'})
        elif path == "/api/events.json":
            self._json(200, {"events": self.server.session.events()})
        elif path == "/api/log.csv":
            name, text = self.server.session.log_csv()
            self._send(200, text.encode(), "text/csv; charset=utf-8",
                       {"Content-Disposition": f'attachment; filename="{name}"'})
        elif path == "/api/report.json":
            name, report = self.server.session.report()
            self._send(200, json.dumps(report, indent=2).encode(), "application/json",
                       {"Content-Disposition": f'attachment; filename="{name}"'})
        else:
            self._json(404, {"ok": False, "error": "Not found"})

    def _record(self, as_csv: bool) -> None:
        record = self.server.session.record()
        if not as_csv:
            rows = [[round(t, 4), s.position, s.current, s.load, s.target]
                    for t, s in record.samples]
            self._json(200, {"command": record.command, "samples": rows})
            return
        name, text = record_csv(record)
        self._send(200, text.encode(), "text/csv; charset=utf-8",
                   {"Content-Disposition": f'attachment; filename="{name}"'})

    def _stream(self, host: str, query: Dict[str, Any]) -> None:
        """The live stream, a WebSocket. Only the page itself may open it (its Origin and
        the token): a stream from elsewhere is refused and never counts as a page."""
        page = (query.get("page") or [""])[0]
        token = (query.get("token") or [""])[0]
        key = self.headers.get("Sec-WebSocket-Key")
        if not self.server.guards.change_allowed(host, self.headers.get("Origin"), token):
            self._refuse("the live stream is only for the bench page itself")
            return
        if (self.headers.get("Upgrade", "").lower() != "websocket" or
                self.headers.get("Sec-WebSocket-Version") != "13" or
                not websocket.valid_key(key)):
            self._json(400, {"ok": False, "error": "The live stream is a WebSocket"})
            return
        if not _PAGE_ID.fullmatch(page):
            self._json(400, {"ok": False, "error": "The live stream needs the page's id"})
            return
        if self.server.pages.count() >= MAX_PAGES:
            self._json(503, {"ok": False, "error": "Too many pages are open"})
            return
        assert key is not None
        self.send_response(101)
        self.send_header("Upgrade", "websocket")
        self.send_header("Connection", "Upgrade")
        self.send_header("Sec-WebSocket-Accept", websocket.accept_key(key))
        self.end_headers()
        self.wfile.flush()
        self.close_connection = True
        _send_timeout(self.connection, STREAM_SEND_TIMEOUT)
        connection = websocket.Connection(self.connection, self.rfile)
        server = self.server
        server.pages.opened(page)
        ended = threading.Event()
        reader = threading.Thread(target=self._read_stream, args=(connection, page, ended),
                                  name="mxk7 page stream", daemon=True)
        reader.start()
        try:
            shown, seen = -1, 0
            while not server.closing and not ended.is_set():
                shown, seen, text = server.frames.next(shown, seen)
                connection.send_text(text)
        except OSError:
            pass  # the page went away or stopped reading
        finally:
            ended.set()
            server.pages.closed(page)
            connection.close()
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            reader.join(timeout=2)

    def _read_stream(self, connection: websocket.Connection, page: str,
                     ended: threading.Event) -> None:
        """The page's messages on its stream: Stop, answered on the stream."""
        try:
            while not ended.is_set():
                _, payload = connection.receive()
                try:
                    message = json.loads(payload)
                except ValueError:
                    continue
                if isinstance(message, dict) and message.get("type") == "stop":
                    answer = self.server.commands.stop_from_stream(page)
                    connection.send_text(json.dumps({"type": "stop", "id": message.get("id"),
                                                     **answer}))
        except (websocket.Closed, OSError, ValueError):
            pass  # ValueError: the handler has closed the connection's file
        finally:
            ended.set()
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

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
            body = parse_body(raw)
        except BadRequest as e:
            self._json(400, {"ok": False, "error": str(e)})
            return
        token = body.get("token") if isinstance(body, dict) else None
        if not self.server.guards.change_allowed(host, self.headers.get("Origin"), token):
            self._refuse("commands are taken only from the bench page itself")
            return
        if not isinstance(body, dict):
            self._json(400, {"ok": False, "error": "The body must be a JSON object"})
            return
        name = self.path.split("?", 1)[0].removeprefix("/api/")
        try:
            self._json(200, {"ok": True, **self.server.commands.run(name, body)})
        except LookupError:
            self._json(404, {"ok": False, "error": "No such command"})
        except NotSent as e:
            self._json(409, {"ok": False, "not_sent": True, "error": str(e)})
        except NotYours as e:
            self._json(409, {"ok": False, "not_yours": True, "error": str(e)})
        except Busy as e:
            self._json(409, {"ok": False, "error": str(e)})
        except (BadRequest, ValueError, TypeError) as e:
            self._json(400, {"ok": False, "error": str(e)})
        except Error as e:
            self._json(502, {"ok": False, "error": str(e)})
        except Exception as e:  # a fault of the bench itself: say so rather than hang up
            self._json(500, {"ok": False, "error": f"Bench failure: {type(e).__name__}: {e}"})


def serve(address: str, port: int, presets: Dict[str, Any],
          ready: Callable[[BenchServer], None],
          listening: Optional[socket.socket] = None) -> None:
    """Serves until KeyboardInterrupt (Ctrl+C, or SIGTERM turned into one by the caller);
    then stops the jaw and closes the gripper."""
    session = GripperSession()
    server = BenchServer(address, port, session, presets, listening)
    try:
        if presets.get("connect"):
            session.connect(presets["adapter"], presets["station"], presets["dry_run"])
        ready(server)
        server.serve_forever(poll_interval=0.2)
    finally:
        server.close_bench()
        server.server_close()
