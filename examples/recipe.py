"""Grips with a recipe of the bench page's recipe file (or an exported one).
    python3 recipe.py FILE [NAME]            the simulated gripper; NAME: the file's only one
    python3 recipe.py FILE NAME ADAPTER      a physical MX-K7 at station 0 of that adapter
mxk7 must be importable: the package python3-mxk7, an install on PYTHONPATH, or, in the
source tree after tools/demo.sh or a build:
    PYTHONPATH=python MXK7_LIBRARY=build/libmxk7.so.1 python3 examples/recipe.py FILE
"""
import sys

import mxk7


def main() -> None:
    path, name = sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else None
    adapter = sys.argv[3] if len(sys.argv) > 3 else None
    recipe = mxk7.load_recipe(path, name)
    with mxk7.Gripper(adapter) as gripper:
        grip = recipe.grip(gripper)  # sets the recipe's grip settings, then grips
        print(grip.outcome, grip.status.position)


if __name__ == "__main__":
    try:
        main()
    except (mxk7.Error, OSError, ValueError, KeyError) as e:
        sys.exit(f"recipe: {e}")
    except KeyboardInterrupt:
        sys.exit(130)  # Ctrl+C: the jaw is stopped and the gripper closed on the way out
