"""Two grippers on one EtherCAT line, in one program: the first closes halfway while the
second opens fully, both at once, and each reports where it stands.
    python3 two_grippers.py ADAPTER [FIRST SECOND]   the stations (default 0 1)
mxk7 must be importable: the package python3-mxk7, an install on PYTHONPATH, or, in the
source tree after tools/demo.sh or a build:
    PYTHONPATH=python MXK7_LIBRARY=build/libmxk7.so.1 python3 examples/two_grippers.py ADAPTER
"""
import sys
from concurrent.futures import ThreadPoolExecutor

import mxk7


def main() -> None:
    adapter = sys.argv[1]
    stations = [int(s) for s in sys.argv[2:4]] or [0, 1]
    targets = [mxk7.position(18.62), 0]  # half closed; fully open
    # Each Gripper joins the segment of the adapter: the second is brought up while the
    # first runs. Each is its own: status, moves, failures and close.
    with mxk7.Gripper(adapter, station=stations[0]) as first, \
            mxk7.Gripper(adapter, station=stations[1]) as second:
        grippers = [first, second]
        for station, gripper in zip(stations, grippers):
            print(f"station {station}: gripper {gripper.serial}")

        def move(gripper: mxk7.Gripper, target: int) -> mxk7.Motion:
            return gripper.move_to(target, speed=1000)

        # move_to blocks until its jaw has arrived: one thread per gripper moves both at once.
        with ThreadPoolExecutor(max_workers=2) as pool:
            motions = list(pool.map(move, grippers, targets))
        for station, motion in zip(stations, motions):
            s = motion.status
            print(f"station {station}: position {s.position} ({s.angle:.2f} degrees)")


if __name__ == "__main__":
    try:
        main()
    except mxk7.Error as e:
        sys.exit(f"mxk7: {e}")
    except KeyboardInterrupt:
        sys.exit(130)  # Ctrl+C: the jaw is stopped and the gripper closed on the way out
