"""python3 -m mxk7 bench: a local web page to commission a gripper.

The server is the standard library's http.server on 127.0.0.1 (unless told otherwise),
the page plain HTML, CSS and JavaScript shipped in this package; nothing is fetched from
another host. See server.py for the requests, guards.py for who may send them and
station.py for the thread that owns the gripper.
"""

from __future__ import annotations

import argparse
import ipaddress
import signal
import sys
from typing import Any, Dict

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
    p.add_argument("--port", type=int, default=8765, metavar="PORT",
                   help="TCP port (default 8765; 0 for any free one)")
    p.add_argument("--listen", default="127.0.0.1", metavar="ADDR",
                   help="address to listen on (default 127.0.0.1: this machine only)")


def _sigterm(signum: int, frame: Any) -> None:
    raise KeyboardInterrupt


def run(options: argparse.Namespace) -> int:
    try:
        # An address, not a name: the Host check compares it with what browsers send.
        ipaddress.ip_address(options.listen)
    except ValueError:
        print(f"mxk7 bench: --listen takes an IP address, not {options.listen!r}",
              file=sys.stderr)
        return 2
    presets: Dict[str, Any] = {"connect": bool(options.adapter or options.dry_run),
                               "adapter": options.adapter, "station": options.station,
                               "dry_run": not options.adapter}

    def ready(server: BenchServer) -> None:
        print(f"mxk7 bench: {server.url}  (Ctrl+C ends it)", flush=True)

    signal.signal(signal.SIGTERM, _sigterm)
    try:
        serve(options.listen, options.port, presets, ready)
    except KeyboardInterrupt:
        pass
    except OSError as e:
        print(f"mxk7 bench: cannot serve on {options.listen}:{options.port}: {e.strerror or e}",
              file=sys.stderr)
        return 1
    return 0
