"""Grips a part and says whether it holds the right one.
    python3 grip.py            the simulated gripper: nothing between its fingers, so "no part"
    python3 grip.py ADAPTER    a physical MX-K7 at station 0 of that capture adapter
The right part leaves the jaw at rest between raw 1400 and 1600.
mxk7 must be importable: the package python3-mxk7, an install on PYTHONPATH, or, in the
source tree after tools/demo.sh or a build:
    PYTHONPATH=python MXK7_LIBRARY=build/libmxk7.so.1 python3 examples/grip.py
"""
import sys

import mxk7


def main() -> None:
    adapter = sys.argv[1] if len(sys.argv) > 1 else None
    with mxk7.Gripper(adapter) as gripper:
        # Close fully at 50 % speed and 30 % torque; the verdict within 10 s.
        grip = gripper.grip(4095, speed=500, torque=30, part=(1400, 1600), timeout=10)
        s = grip.status
        print(f"{grip.outcome.replace('_', ' ')} at {s.position}, load {s.load} per mille, "
              f"after {grip.elapsed * 1000:.0f} ms")
        print("holding the part" if gripper.holding() else "not holding a part")


if __name__ == "__main__":
    try:
        main()
    except mxk7.Error as e:
        sys.exit(f"mxk7: {e}")
    except KeyboardInterrupt:
        sys.exit(130)  # Ctrl+C: the jaw is stopped and the gripper closed on the way out
