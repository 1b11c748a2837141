"""Opens a gripper, closes the jaw halfway at a gentle torque, and tells how it ended.
    python3 gripper.py            the simulated gripper
    python3 gripper.py ADAPTER    a physical MX-K7 at station 0 of that capture adapter
mxk7 must be importable: the package python3-mxk7, an install on PYTHONPATH, or, in the
source tree after tools/demo.sh or a build:
    PYTHONPATH=python MXK7_LIBRARY=build/libmxk7.so.1 python3 examples/gripper.py
"""
import sys

import mxk7


def main() -> None:
    adapter = sys.argv[1] if len(sys.argv) > 1 else None
    with mxk7.Gripper(adapter) as gripper:
        print(f"mxk7 {mxk7.__version__}, gripper {gripper.serial}, software {gripper.version}")
        # Returns once the jaw stands at the target, or presses on an object short of it.
        motion = gripper.move_to(mxk7.position(18.62), speed=500, torque=30)
        s = motion.status
        if motion.held:
            print(f"holding an object at {s.position} ({s.angle:.2f} degrees), load {s.load}")
        else:
            print(f"position {s.position} ({s.angle:.2f} degrees)")


if __name__ == "__main__":
    try:
        main()
    except mxk7.Error as e:
        sys.exit(f"mxk7: {e}")
    except KeyboardInterrupt:
        sys.exit(130)  # Ctrl+C: the jaw is stopped and the gripper closed on the way out
