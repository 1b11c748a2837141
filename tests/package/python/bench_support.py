"""What the bench page's tests share: the server in this process or started as a user starts
it, a plain HTTP client that can lie about Host and Origin, and headless chromium.

Environment: MXK7_CHROMIUM and MXK7_CHROMEDRIVER name the browser and its driver where
they are not `chromium` and `chromedriver` on PATH.
"""

import contextlib
import http.client
import json
import os
import pathlib
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

from mxk7.bench.recipes import RecipeBook
from mxk7.bench.server import BenchServer
from mxk7.bench.session import GripperSession

NO_PRESETS = {"connect": False, "adapter": None, "station": 0, "dry_run": True}


@contextlib.contextmanager
def server_thread(session=None, recipes=None):
    """A bench server on 127.0.0.1 and a free port, in this process; its recipes in the
    file `recipes` (default: one in a temporary folder of its own)."""
    folder = tempfile.mkdtemp(prefix="mxk7-bench-test-")
    book = RecipeBook(pathlib.Path(recipes or pathlib.Path(folder) / "recipes.json"))
    server = BenchServer("127.0.0.1", 0, session or GripperSession(), NO_PRESETS, book=book)
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05},
                              daemon=True)
    thread.start()
    try:
        yield server
    finally:
        server.shutdown()
        server.close_bench()
        server.server_close()
        thread.join(timeout=10)
        shutil.rmtree(folder, ignore_errors=True)


class Client:
    """Requests to one server, with the Host and Origin a browser on its page would send
    unless told otherwise."""

    def __init__(self, server):
        self.port = server.server_address[1]
        self.host = f"127.0.0.1:{self.port}"
        self.token = server.guards.token

    def request(self, method, path, body=None, host=None, origin=None, headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            connection.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
            connection.putheader("Host", self.host if host is None else host)
            if origin:
                connection.putheader("Origin", origin)
            for name, value in (headers or {}).items():
                connection.putheader(name, value)
            data = json.dumps(body).encode() if body is not None else b""
            connection.putheader("Content-Length", str(len(data)))
            connection.endheaders(data)
            response = connection.getresponse()
            raw = response.read()
            kind = response.getheader("Content-Type", "")
            return response.status, (json.loads(raw) if kind == "application/json" else raw)
        finally:
            connection.close()

    def command(self, name, /, token=True, origin=True, page="script-page", **arguments):
        body = dict(arguments)
        if page is not None:
            body["page"] = page
        if token is True:
            body["token"] = self.token
        elif token:
            body["token"] = token
        origin = f"http://{self.host}" if origin is True else origin
        return self.request("POST", f"/api/{name}", body, origin=origin)

    def state(self):
        status, state = self.request("GET", "/api/state")
        assert status == 200
        return state

    def wait_for(self, condition, what, timeout=10.0):
        deadline = time.monotonic() + timeout
        while True:
            state = self.state()
            if condition(state):
                return state
            if time.monotonic() > deadline:
                raise AssertionError(f"{what}: not within {timeout} s; last state {state}")
            time.sleep(0.02)


class Stream:
    """The page's live stream, a WebSocket, as a browser opens it (or lies about it)."""

    def __init__(self, client, page="stream-page-1", origin=True, token=True, upgrade=True):
        self.socket = socket.create_connection(("127.0.0.1", client.port), timeout=10)
        origin = f"http://{client.host}" if origin is True else origin
        token = client.token if token is True else token
        headers = [f"GET /events?page={page}&token={token or ''} HTTP/1.1",
                   f"Host: {client.host}", "Sec-WebSocket-Version: 13",
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="]  # the standard's example
        if upgrade:
            headers += ["Upgrade: websocket", "Connection: Upgrade"]
        if origin:
            headers.append(f"Origin: {origin}")
        self.socket.sendall(("\r\n".join(headers) + "\r\n\r\n").encode())
        self.file = self.socket.makefile("rb")
        self.status = int(self.file.readline().split()[1])
        self.headers = {}
        for line in iter(self.file.readline, b"\r\n"):
            if not line:
                break
            name, _, value = line.decode().partition(":")
            self.headers[name.lower()] = value.strip()
        if self.status == 101:  # the answer the standard gives for its example key
            assert self.headers["sec-websocket-accept"] == "s3pPLMBiTxaQ9kYGzzhZRbK+xOo="

    def message(self):
        """The next text message, as JSON."""
        while True:
            first, second = self.file.read(2)
            size = second & 0x7F
            if size == 126:
                size = struct.unpack("!H", self.file.read(2))[0]
            elif size == 127:
                size = struct.unpack("!Q", self.file.read(8))[0]
            payload = self.file.read(size)
            if first & 0x0F == 0x8:
                raise EOFError("closed by the server")
            if first & 0x0F == 0x1:
                return json.loads(payload)

    def send(self, value):
        payload = json.dumps(value).encode()
        mask = os.urandom(4)
        assert len(payload) < 126
        self.socket.sendall(bytes([0x81, 0x80 | len(payload)]) + mask +
                            bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def close(self):
        self.file.close()
        self.socket.close()


@contextlib.contextmanager
def bench_process(*arguments, env=None, port="0", pass_fds=()):
    """`python3 -m mxk7 bench --port 0 ARGUMENTS` as a user starts it (port None: without
    --port); yields the process and its URL; ends it with Ctrl+C (SIGINT)."""
    where = ["--port", port] if port is not None else []
    config = tempfile.mkdtemp(prefix="mxk7-bench-config-")  # the user's own stay untouched
    env = dict(os.environ if env is None else env)
    env.setdefault("XDG_CONFIG_HOME", config)
    process = subprocess.Popen([sys.executable, "-B", "-m", "mxk7", "bench", *where,
                                *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True, env=env, pass_fds=pass_fds)
    try:
        line = process.stdout.readline()
        found = re.search(r"http://\S+/", line)
        if not found:
            process.kill()
            raise AssertionError(f"no address printed: {line!r} {process.stderr.read()}")
        yield process, found.group(0)
    finally:
        if process.poll() is None:
            process.send_signal(signal.SIGINT)
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        process.stdout.close()
        process.stderr.close()
        shutil.rmtree(config, ignore_errors=True)


def _tool(variable, *names):
    if os.environ.get(variable):
        return os.environ[variable]
    return next((found for found in map(shutil.which, names) if found), None)


class BrowserMissing(Exception):
    """Chromium, its driver or selenium is not there, or the browser does not start."""


def start_chromium(width=1360, height=1000):
    """Headless chromium through chromium-driver, with a fresh profile and nothing of its
    own on the network; returns (driver session, profile folder)."""
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        raise BrowserMissing("needs python3-selenium (tools/setup.sh --full)") from None
    browser = _tool("MXK7_CHROMIUM", "chromium", "chromium-browser")
    driver = _tool("MXK7_CHROMEDRIVER", "chromedriver")
    if not browser or not driver:
        raise BrowserMissing("needs chromium and chromium-driver (tools/setup.sh --full), or "
                             "MXK7_CHROMIUM and MXK7_CHROMEDRIVER")
    profile = tempfile.mkdtemp(prefix="mxk7-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = browser
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", f"--user-data-dir={profile}",
                 f"--window-size={width},{height}"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # chromium's sandbox refuses to run as root
    try:
        session = webdriver.Chrome(service=Service(driver), options=options)
    except Exception as e:  # a browser that cannot start here: say why
        shutil.rmtree(profile, ignore_errors=True)
        raise BrowserMissing(f"{browser} does not start: {str(e).splitlines()[0]}") from None
    session.set_page_load_timeout(30)
    return session, profile


@contextlib.contextmanager
def chromium(width=1360, height=1000):
    """start_chromium() for a test, which skips with the reason where it cannot start."""
    try:
        session, profile = start_chromium(width, height)
    except BrowserMissing as e:
        import pytest

        pytest.skip(str(e))
    try:
        yield session
    finally:
        try:
            session.quit()
        finally:
            shutil.rmtree(profile, ignore_errors=True)


def screenshot(session, path):
    """A picture of the whole page: the window is first made as tall as the page."""
    chrome = session.get_window_size()["height"] - session.execute_script(
        "return window.innerHeight")
    height = session.execute_script("return document.documentElement.scrollHeight")
    session.set_window_size(session.get_window_size()["width"], height + chrome)
    pathlib.Path(path).parent.mkdir(parents=True, exist_ok=True)
    assert session.save_screenshot(str(path)), path


def wait_until(condition, what, timeout=10.0):
    """condition()'s first true value, polled; AssertionError naming `what` after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"{what}: not within {timeout} s")
        time.sleep(0.05)
