"""python3 -m mxk7 bench: a local web page to commission a gripper.

The server is the standard library's http.server on 127.0.0.1 (unless told otherwise),
the page plain HTML, CSS and JavaScript shipped in this package; nothing is fetched from
another host. See server.py for the requests, guards.py for who may send them and
session.py for the thread that owns the gripper.
"""

from __future__ import annotations

import argparse
import ipaddress
import os
import signal
import socket
import sys
from typing import Any, Dict, Optional

from .server import BenchServer, serve


def add_parser(commands: Any) -> None:
    p = commands.add_parser(
        "bench", help="a local web page to commission a gripper",
        description="Serves a page on http://127.0.0.1:PORT/ to connect, jog, grip and record "
        "a gripper, with its status live. With --adapter or --dry-run the gripper is opened "
        "at once; without, the page chooses. Ctrl+C stops the jaw and closes the gripper.")
    where = p.add_mutually_exclusive_group()
    where.add_argument("--dry-run", action="store_true", help="open the simulated gripper")
    where.add_argument("--adapter", metavar="NAME", help="open a physical gripper on this adapter")
    p.add_argument("--station", type=int, default=0, metavar="N",
                   help="position on the EtherCAT line (default 0)")
    p.add_argument("--port", type=int, metavar="PORT",
                   help="TCP port (default 8765; 0 for any free one)")
    p.add_argument("--listen", metavar="ADDR",
                   help="address to listen on (default 127.0.0.1: this machine only); any "
                   "other lets every computer that reaches it control the gripper")


# Set by mxk7-sim: a socket listening on the host's loopback, made before the command
# entered the simulator's network namespace, so that the host's browser reaches the page.
LISTEN_FD = "MXK7_LISTEN_FD"


def _inherited_socket() -> Optional[socket.socket]:
    value = os.environ.pop(LISTEN_FD, None)
    if not value:
        return None
    try:
        listening = socket.socket(fileno=int(value))
    except (ValueError, OSError) as e:
        print(f"mxk7 bench: {LISTEN_FD}={value} is no socket ({e}); serving on my own",
              file=sys.stderr)
        return None
    if listening.getsockopt(socket.SOL_SOCKET, socket.SO_ACCEPTCONN) == 0:
        listening.detach()
        print(f"mxk7 bench: {LISTEN_FD}={value} is no listening socket; serving on my own",
              file=sys.stderr)
        return None
    return listening


def _sigterm(signum: int, frame: Any) -> None:
    raise KeyboardInterrupt


def run(options: argparse.Namespace) -> int:
    listen = options.listen or "127.0.0.1"
    try:
        # An address, not a name: the Host check compares it with what browsers send.
        address = ipaddress.ip_address(listen)
    except ValueError:
        print(f"mxk7 bench: --listen takes an IP address, not {listen!r}",
              file=sys.stderr)
        return 2
    listening = None
    if options.listen is None and options.port is None:
        listening = _inherited_socket()
        if listening is not None:
            listen = listening.getsockname()[0]
    port = 8765 if options.port is None else options.port
    adapter = options.adapter
    presets: Dict[str, Any] = {"connect": bool(adapter or options.dry_run),
                               "adapter": adapter or os.environ.get("MXK7_IFACE"),
                               "station": options.station, "dry_run": not adapter,
                               # the simulator's own end of its link: no gripper there
                               "not_a_gripper": os.environ.get("MXK7_SIM_IFACE")}

    def ready(server: BenchServer) -> None:
        if not address.is_loopback:
            # Once bound, so that the port named is the one served, also for --port 0.
            print(f"mxk7 bench: WARNING: listening on {listen}: anyone who can reach port "
                  f"{server.server_address[1]} of this machine over the network can move, "
                  "grip and stop the gripper; there is no login. Use the default 127.0.0.1 "
                  "unless this network is yours alone.", file=sys.stderr, flush=True)
        where = ("  (on the host's loopback, from the simulator's namespace)"
                 if listening is not None else "")
        print(f"mxk7 bench: {server.url}{where}  (Ctrl+C ends it)", flush=True)

    signal.signal(signal.SIGTERM, _sigterm)
    try:
        serve(listen, port, presets, ready, listening)
    except KeyboardInterrupt:
        pass
    except OSError as e:
        print(f"mxk7 bench: cannot serve on {listen}:{port}: {e.strerror or e}",
              file=sys.stderr)
        return 1
    return 0
