"""The Python examples as their users run them, on the simulated gripper."""
import json
import os
import pathlib
import subprocess
import sys

EXAMPLES = pathlib.Path(os.environ["MXK7_TEST_EXAMPLES"])


def run(script: str, *args: str) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-B", str(EXAMPLES / script), *args],
                          capture_output=True, text=True, timeout=60)


def test_recipe_grips_with_a_recipe_of_the_file(tmp_path):
    book = tmp_path / "recipes.json"
    book.write_text(json.dumps({
        "format": "mxk7 recipes", "version": 1, "points": {},
        "recipes": [{"name": "bolt M8", "target": 3000, "speed": 800, "part": [1495, 1505],
                     "settings": {"contact_load": 120, "release_load": 70,
                                  "slip_distance": 20, "no_contact_ms": 500}}]}))
    for args in ([], ["bolt M8"]):
        result = run("recipe.py", str(book), *args)
        assert (result.returncode, result.stdout) == (0, "no_part 3000\n"), result.stderr
    missing = run("recipe.py", str(book), "nut")
    assert missing.returncode == 1 and "no recipe 'nut'" in missing.stderr
    assert "Traceback" not in missing.stderr


def test_grip_runs_from_the_source_tree_as_its_docstring_says():
    source = pathlib.Path(os.environ["MXK7_TEST_SOURCE_DIR"])
    docstring = (source / "examples" / "grip.py").read_text().split('"""')[1]
    assert "PYTHONPATH=python MXK7_LIBRARY=build/libmxk7.so.1 python3 examples/grip.py" in docstring
    # The tree's package beside this build's library (build/ in the docstring).
    environment = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    environment.update(PYTHONPATH="python", MXK7_LIBRARY=os.environ["MXK7_TEST_LIBRARY"])
    result = subprocess.run([sys.executable, "-B", "examples/grip.py"], cwd=source,
                            env=environment, capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("no part at 4095, load 0 per mille, after ")


# Ctrl+C as the user presses it: SIGINT arrives while the example opens the gripper (every
# example) or while it grips. The example ends with 130 and says nothing.
INTERRUPT = """
import runpy, signal, sys
import mxk7
where = getattr(mxk7.Gripper, sys.argv[1])
def interrupted(*args, **kwargs):
    signal.raise_signal(signal.SIGINT)
    return where(*args, **kwargs)
setattr(mxk7.Gripper, sys.argv[1], interrupted)
sys.argv = sys.argv[2:]
runpy.run_path(sys.argv[0], run_name="__main__")
"""


def test_ctrl_c_ends_an_example_quietly(tmp_path):
    book = tmp_path / "recipes.json"
    book.write_text(json.dumps({"format": "mxk7 recipes", "version": 1,
                                "recipes": [{"name": "any"}]}))
    for method, example, args in [("__init__", "grip.py", []), ("grip", "grip.py", []),
                                  ("__init__", "gripper.py", []),
                                  ("grip", "recipe.py", [str(book)]),
                                  ("__init__", "supervised.py", ["mxk7-none0"]),
                                  ("__init__", "two_grippers.py", ["mxk7-none0"])]:
        result = subprocess.run(
            [sys.executable, "-B", "-c", INTERRUPT, method, str(EXAMPLES / example), *args],
            capture_output=True, text=True, timeout=60)
        assert (result.returncode, result.stderr) == (130, ""), (example, method)
