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
