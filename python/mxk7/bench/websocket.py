"""The little of WebSocket (RFC 6455) that the bench page's live stream needs.

The page keeps its live view on a WebSocket rather than an HTTP stream: a browser gives a
host at most six HTTP connections, shared by all its tabs, so six pages holding a stream
each would leave a seventh no connection for Stop. WebSockets do not count against that.
Text frames only, unfragmented from the server; the client's frames are masked, as every
browser sends them.
"""

from __future__ import annotations

import base64
import hashlib
import socket
import struct
import threading
from typing import BinaryIO, Optional, Tuple

_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
MAX_MESSAGE = 4096  # the page sends only short commands (Stop)

TEXT, CLOSE, PING, PONG = 0x1, 0x8, 0x9, 0xA


class Closed(Exception):
    """The other side closed the connection, or sent what no browser sends."""


def accept_key(key: str) -> str:
    return base64.b64encode(hashlib.sha1(key.encode() + _GUID).digest()).decode()


def valid_key(key: Optional[str]) -> bool:
    try:
        return key is not None and len(base64.b64decode(key, validate=True)) == 16
    except ValueError:
        return False


def frame(opcode: int, payload: bytes) -> bytes:
    size = len(payload)
    if size < 126:
        head = struct.pack("!BB", 0x80 | opcode, size)
    elif size < 1 << 16:
        head = struct.pack("!BBH", 0x80 | opcode, 126, size)
    else:
        head = struct.pack("!BBQ", 0x80 | opcode, 127, size)
    return head + payload


class Connection:
    """One accepted WebSocket: sends from any thread, reads on one."""

    def __init__(self, sock: socket.socket, reader: BinaryIO) -> None:
        self._socket = sock
        self._reader = reader  # the handler's buffered rfile: it may hold bytes already
        self._sending = threading.Lock()

    def send_text(self, text: str) -> None:
        self._send(frame(TEXT, text.encode()))

    def _send(self, data: bytes) -> None:
        with self._sending:
            self._socket.sendall(data)

    def close(self, code: int = 1000) -> None:
        try:
            self._send(frame(CLOSE, struct.pack("!H", code)))
        except OSError:
            pass

    def _read(self, count: int) -> bytes:
        data = self._reader.read(count)
        if not data or len(data) < count:
            raise Closed("the connection ended")
        return bytes(data)

    def receive(self) -> Tuple[int, bytes]:
        """The next data message (opcode, payload); answers pings itself. Raises Closed."""
        while True:
            first, second = self._read(2)
            opcode, masked, size = first & 0x0F, second & 0x80, second & 0x7F
            if not first & 0x80 or not masked or first & 0x70:
                raise Closed("a fragmented, unmasked or extended frame")
            if size == 126:
                size = struct.unpack("!H", self._read(2))[0]
            elif size == 127:
                size = struct.unpack("!Q", self._read(8))[0]
            if size > MAX_MESSAGE:
                raise Closed("a message too large")
            mask = self._read(4)
            payload = bytes(b ^ mask[i % 4] for i, b in enumerate(self._read(size)))
            if opcode == CLOSE:
                raise Closed("closed by the page")
            if opcode == PING:
                self._send(frame(PONG, payload))
            elif opcode == TEXT:
                return opcode, payload
