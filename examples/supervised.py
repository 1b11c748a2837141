"""Keeps a gripper at work through a pulled cable or a power cut: when the connection is
lost, it reconnects, waiting longer after each failed try, and carries on.
    python3 supervised.py ADAPTER [MOVES]    opens and closes the jaw MOVES times (10)
mxk7 must be importable: the package python3-mxk7, an install on PYTHONPATH, or, in the
source tree after tools/demo.sh or a build:
    PYTHONPATH=python MXK7_LIBRARY=build/libmxk7.so.1 python3 examples/supervised.py ADAPTER
"""
import sys
import time

import mxk7

FIRST_WAIT = 0.5  # seconds before the first new try; doubled after each failed one
LONGEST_WAIT = 8.0


def reconnect(gripper: mxk7.Gripper) -> None:
    """Opens the gripper again, as soon as it can be opened."""
    wait = FIRST_WAIT
    while True:
        try:
            gripper.reconnect()
            return
        except mxk7.OpenError as e:
            print(f"not yet: {e}; next try in {wait:g} s", flush=True)
            time.sleep(wait)
            wait = min(2 * wait, LONGEST_WAIT)


def main() -> None:
    adapter = sys.argv[1]
    moves = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    with mxk7.Gripper(adapter) as gripper:
        done = 0
        while done < moves:
            try:
                motion = gripper.move_to(3000 if done % 2 == 0 else 500, speed=2000)
            except mxk7.StaleFeedback:
                time.sleep(gripper.cycle)  # a late cycle: the next one is due
                continue
            except mxk7.ConnectionLost as e:
                print(f"connection lost: {e}", flush=True)
                reconnect(gripper)
                print("reconnected", flush=True)
                continue  # the interrupted move again
            done += 1
            print(f"move {done}: {'arrived' if motion.arrived else 'held'} at "
                  f"{motion.status.position}", flush=True)


if __name__ == "__main__":
    try:
        main()
    except mxk7.Error as e:
        sys.exit(f"mxk7: {e}")
    except KeyboardInterrupt:
        sys.exit(130)  # Ctrl+C: the jaw is stopped and the gripper closed on the way out
