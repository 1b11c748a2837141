"""python3 -m mxk7 profile [--dry-run | --adapter NAME] [--station N] POSITION
                          [--speed S] [--torque T] [--timeout SECONDS] --out FILE
python3 -m mxk7 bench [--adapter NAME [--station N] | --dry-run] [--port PORT] [--listen ADDR]
python3 -m mxk7 scan [--adapter NAME] [--json]"""

from __future__ import annotations

import argparse
import sys
from typing import List, Optional

from . import __version__, bench, profile, scanner
from .errors import Error


def parser() -> argparse.ArgumentParser:
    top = argparse.ArgumentParser(prog="python3 -m mxk7",
                                  description="Tools around the MX-K7 gripper library.")
    top.add_argument("--version", action="version", version=f"mxk7 {__version__}")
    commands = top.add_subparsers(dest="command", required=True, metavar="COMMAND")
    p = commands.add_parser(
        "profile", help="record the status of every cycle of one move",
        description="Moves the jaw to POSITION and records the status every cycle until it "
        "arrives or holds an object; writes a CSV file, or for a .png name a plot of "
        "position, speed, current and load over time (needs matplotlib).")
    where = p.add_mutually_exclusive_group()
    where.add_argument("--dry-run", action="store_true",
                       help="the simulated gripper (the default without --adapter)")
    where.add_argument("--adapter", metavar="NAME", help="capture adapter of a physical gripper")
    p.add_argument("--station", type=int, default=0, metavar="N",
                   help="position on the EtherCAT line (default 0)")
    p.add_argument("position", type=int, metavar="POSITION", help="target, raw 0..4095")
    p.add_argument("--speed", type=int, default=1000, metavar="S",
                   help="0..5000, in 0.001 of the stroke per second (default 1000)")
    p.add_argument("--torque", type=int, metavar="T",
                   help="torque limit 0..100 %% (default: the gripper's own setting)")
    p.add_argument("--timeout", type=float, default=15.0, metavar="SECONDS",
                   help="longest wait for the move to end (default 15)")
    p.add_argument("--out", required=True, metavar="FILE", help="a .csv or .png file")
    bench.add_parser(commands)
    scanner.add_parser(commands)
    return top


def main(argv: Optional[List[str]] = None) -> int:
    options = parser().parse_args(argv)
    try:
        if options.command == "bench":
            return bench.run(options)
        if options.command == "scan":
            return scanner.run(options)
        return profile.run(options)
    except (Error, ValueError) as e:  # ValueError: an argument out of its range
        print(f"mxk7: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
