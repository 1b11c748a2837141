"""Recipes: the file the bench page keeps and exports, read back by Python and gripped
with; taught points, recipes and a repeatability test through the bench server. On the
simulated gripper (which holds no part: its grips end "no_part")."""

import json

import pytest

import mxk7
from mxk7.bench.session import GripperSession
from mxk7.recipe import read_file

from bench_support import Client, server_thread

RECIPE = {"name": "bolt M8", "target": 4000, "speed": 700, "torque": 30, "part": [10, 4095],
          "timeout": 5,
          "settings": {"contact_load": 150, "release_load": 90, "slip_distance": 25,
                       "no_contact_ms": 400}}


def recipe_file(tmp_path, *recipes, points=None):
    path = tmp_path / "recipes.json"
    path.write_text(json.dumps({"format": "mxk7 recipes", "version": 1,
                                "points": points or {}, "recipes": list(recipes)}))
    return path


def test_python_loads_a_recipe_file_and_grips_with_it(tmp_path):
    path = recipe_file(tmp_path, RECIPE, {"name": "plain"})
    recipe = mxk7.load_recipe(path, "bolt M8")
    assert recipe == mxk7.Recipe("bolt M8", 4000, 700, 30, (10, 4095), 5,
                                 mxk7.GripSettings(150, 90, 25, 400))
    assert mxk7.load_recipe(path, "plain") == mxk7.Recipe("plain")  # Gripper.grip's defaults
    with mxk7.Gripper() as gripper:
        grip = recipe.grip(gripper)
        assert grip.outcome == "no_part" and grip.status.position == 4000
        assert gripper.grip_settings() == recipe.settings
    single = tmp_path / "one.json"
    single.write_text(json.dumps(RECIPE))  # a file of one recipe object
    assert mxk7.load_recipe(single) == recipe
    with pytest.raises(ValueError, match="holds 2 recipes: name one"):
        mxk7.load_recipe(path)
    with pytest.raises(KeyError):
        mxk7.load_recipe(path, "nut")


@pytest.mark.parametrize("change, kind, text", [
    ({"target": 4096}, ValueError, "target must be 0..4095, not 4096"),
    ({"speed": 0}, ValueError, "speed must be 1..5000, not 0"),
    ({"speed": "fast"}, TypeError, "speed must be an integer, not str"),
    ({"part": [20, 10]}, ValueError, "part must be .low, high. with low <= high"),
    ({"timeout": 0}, ValueError, "timeout must be > 0"),
    ({"settings": {"contact_load": 50, "release_load": 60, "slip_distance": 1,
                   "no_contact_ms": 1}}, ValueError, "release_load must be 0..49, not 60"),
    ({"settings": {"contact_load": 50}}, ValueError, "settings must have exactly"),
    ({"speeed": 500}, ValueError, "unknown field.s. speeed"),
    ({"name": ""}, ValueError, "name must be 1..80 printable characters"),
])
def test_a_bad_recipe_is_named_when_read(tmp_path, change, kind, text):
    with pytest.raises(kind, match=text):
        read_file(recipe_file(tmp_path, {**RECIPE, **change}))


@pytest.mark.parametrize("content, text", [
    ("{", "not JSON"), ('{"recipes": []}', 'not a recipe file: it needs "format"'),
    ('{"format": "mxk7 recipes", "version": 2}', "recipe file version 2"),
])
def test_a_file_that_is_no_recipe_file_is_refused(tmp_path, content, text):
    path = tmp_path / "recipes.json"
    path.write_text(content)
    with pytest.raises(ValueError, match=text):
        read_file(path)


@pytest.fixture
def bench(tmp_path):
    with server_thread(recipes=tmp_path / "config" / "mxk7" / "recipes.json") as server:
        client = Client(server)
        assert client.command("connect")[0] == 200
        client.path = server.book.path
        yield client


def test_teach_save_run_repeat_and_keep_the_window_land_in_the_file(bench):
    assert bench.command("move_to", target=1200)[0] == 200
    status, answer = bench.command("teach", point="above the part")
    assert (status, answer["position"]) == (200, 1200)
    assert bench.command("save_recipe", recipe=RECIPE)[0] == 200
    status, answer = bench.command("run_recipe", name="bolt M8")
    assert (status, answer["outcome"], answer["status"]["position"]) == (200, "no_part", 4000)
    status, answer = bench.command("repeat", name="bolt M8", count=3)
    result = answer["repeatability"]
    assert (status, result["count"], result["outcomes"]) == (200, 3, {"no_part": 3})
    assert result["suggested_part"] is None  # nothing was gripped
    status, events = bench.request("GET", "/api/events.json")
    lines = [(e["kind"], e["text"]) for e in events["events"]]
    start = lines.index(("command", "repeatability recipe bolt M8 grips 3"))
    grips = [text for kind, text in lines[start:] if kind == "verdict"]
    assert [text.split(" at ")[0] for text in grips[:3]] == [
        f"repeatability grip {n} of 3: no_part" for n in (1, 2, 3)]
    assert grips[3].startswith("repeatability: done in ") and len(grips) == 4
    assert bench.command("keep_result", name="bolt M8")[0] == 200
    saved = json.loads(bench.path.read_text())
    assert saved["points"] == {"above the part": 1200}
    assert saved["recipes"][0]["repeatability"]["count"] == 3
    assert mxk7.load_recipe(bench.path).settings == mxk7.GripSettings(150, 90, 25, 400)
    status, report = bench.request("GET", "/api/report.json")
    assert report["recipes"]["recipes"][0]["name"] == "bolt M8"
    assert report["repeatability"]["recipe"] == "bolt M8"
    status, exported = bench.request("GET", "/api/recipes-export.json")
    assert exported == {key: saved[key] for key in ("format", "version", "points", "recipes")}


def test_an_imported_file_merges_and_a_bad_one_changes_nothing(bench):
    assert bench.command("save_recipe", recipe={"name": "plain"})[0] == 200
    before = bench.path.read_text()
    bad = {"format": "mxk7 recipes", "version": 1, "recipes": [{**RECIPE, "speed": 0}]}
    status, answer = bench.command("import_recipes", file=bad)
    assert (status, answer["error"]) == (400, "speed must be 1..5000, not 0")
    assert bench.path.read_text() == before
    good = {"format": "mxk7 recipes", "version": 1, "points": {"open": 0}, "recipes": [RECIPE]}
    assert bench.command("import_recipes", file=good)[0] == 200
    assert set(read_file(bench.path).recipes) == {"plain", "bolt M8"}
    assert bench.command("delete_recipe", name="plain")[0] == 200
    assert bench.command("delete_recipe", name="plain") == (400, {"ok": False,
                                                                  "error": "no recipe 'plain'"})


def test_a_grip_with_settings_sets_them_first(bench):
    settings = RECIPE["settings"]
    assert bench.command("grip", target=3000, settings=settings)[0] == 200
    status, report = bench.request("GET", "/api/report.json")
    assert report["grip_settings"] == settings
    status, answer = bench.command("grip", target=3000, settings={**settings,
                                                                  "slip_distance": 0})
    assert (status, answer["error"]) == (400, "slip_distance must be 1..4095, not 0")


class FaultingGripper:
    """The simulated gripper whose second grip fails with a fault code."""

    def __init__(self, adapter, station, dry_run):
        self.gripper = mxk7.Gripper(dry_run=True)
        self.grips, self.stops = 0, 0

    def __getattr__(self, name):
        return getattr(self.gripper, name)

    def grip(self, **arguments):
        self.grips += 1
        if self.grips == 2:
            raise mxk7.GripperFault("Gripper fault 23 during the grip", 23, self.read())
        return self.gripper.grip(**arguments)

    def stop(self):
        self.stops += 1
        self.gripper.stop()


def test_a_repeatability_grip_that_fails_stops_the_jaw_and_is_logged():
    opened = []

    def opener(*arguments):
        opened.append(FaultingGripper(*arguments))
        return opened[-1]

    with server_thread(GripperSession(opener=opener)) as server:
        client = Client(server)
        assert client.command("connect")[0] == 200
        assert client.command("save_recipe", recipe={"name": "plain"})[0] == 200
        status, answer = client.command("repeat", name="plain", count=3)
        assert status != 200 and answer["error"] == ("Gripper fault 23 during the grip; the "
                                                     "jaw was stopped"), answer
        assert (opened[0].grips, opened[0].stops) == (2, 1)
        status, events = client.request("GET", "/api/events.json")
        lines = [(e["kind"], e["text"]) for e in events["events"]]
        assert ("failure", "repeatability failed: Gripper fault 23 during the grip; the jaw "
                           "was stopped") in lines
