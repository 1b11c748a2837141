"""Grip recipes: what a cell grips a part with, kept in a JSON file.

    import mxk7
    recipe = mxk7.load_recipe("bolt-m8.json")      # a file the bench page exported
    with mxk7.Gripper(adapter="eth0") as gripper:
        grip = recipe.grip(gripper)
        print(grip.outcome, grip.status.position)

The file (UTF-8 JSON) holds taught points and recipes:

    {"format": "mxk7 recipes", "version": 1,
     "points": {"open": 0, "above the part": 1200},
     "recipes": [{"name": "bolt M8", "target": 4095, "speed": 500, "torque": 30,
                  "part": [1480, 1520], "timeout": 15,
                  "settings": {"contact_load": 100, "release_load": 60,
                               "slip_distance": 20, "no_contact_ms": 500}}]}

Only "name" is needed in a recipe; the others default as Gripper.grip does (target 4095,
speed 500, the gripper's own torque, any part, 15 s) and "settings" absent leaves the
gripper's grip settings as they are. Values are checked as Gripper checks them. The bench
page keeps its file in the user's configuration folder (recipes_file()).
"""

from __future__ import annotations

import dataclasses
import json
import os
import pathlib
import sys
import tempfile
from typing import Any, Dict, List, Mapping, Optional, Tuple, Union

from . import _arguments
from .grip_settings import GripSettings
from .gripper import Gripper
from .motion import Grip

FORMAT = "mxk7 recipes"
VERSION = 1
MAX_NAME = 80


@dataclasses.dataclass(frozen=True)
class Recipe:
    """A named grip: Gripper.grip's arguments and, optionally, the grip settings to use."""

    name: str
    target: int = 4095
    speed: int = 500
    torque: Optional[int] = None
    part: Optional[Tuple[int, int]] = None
    timeout: float = 15.0
    settings: Optional[GripSettings] = None

    def __post_init__(self) -> None:
        name(self.name)
        _arguments.position(self.target, "target")
        _arguments.speed(self.speed, grip=True)
        _arguments.torque(self.torque)
        if self.part is not None:
            object.__setattr__(self, "part", _arguments.window(self.part))
        _arguments.timeout_ms(self.timeout)
        if self.settings is not None:
            if not isinstance(self.settings, GripSettings):
                raise TypeError("settings must be a GripSettings or None, not "
                                f"{type(self.settings).__name__}")
            _arguments.grip_settings(*dataclasses.astuple(self.settings))

    def grip(self, gripper: Gripper) -> Grip:
        """Sets the recipe's grip settings (when it has any) and grips with it."""
        if self.settings is not None:
            gripper.set_grip_settings(self.settings)
        return gripper.grip(target=self.target, speed=self.speed, torque=self.torque,
                            part=self.part, timeout=self.timeout)

    def to_json(self) -> Dict[str, Any]:
        value: Dict[str, Any] = {"name": self.name, "target": self.target, "speed": self.speed,
                                 "torque": self.torque,
                                 "part": list(self.part) if self.part else None,
                                 "timeout": self.timeout}
        if self.settings is not None:
            value["settings"] = dataclasses.asdict(self.settings)
        return value

    @classmethod
    def from_json(cls, value: object) -> Recipe:
        """A recipe from its JSON object; TypeError or ValueError naming what is wrong."""
        if not isinstance(value, Mapping):
            raise TypeError(f"a recipe must be a JSON object, not {type(value).__name__}")
        known = {field.name for field in dataclasses.fields(cls)}
        unknown = sorted(set(value) - known - {"repeatability"})
        if unknown:
            raise ValueError(f"recipe {value.get('name')!r}: unknown field(s) "
                             f"{', '.join(unknown)}")
        fields = {key: value[key] for key in known if value.get(key) is not None}
        if "part" in fields:
            _arguments.window(fields["part"])
            fields["part"] = tuple(fields["part"])
        if "settings" in fields:
            fields["settings"] = settings_from_json(fields["settings"])
        if "name" not in fields:
            raise ValueError("a recipe needs a name")
        return cls(**fields)


def settings_from_json(value: object) -> GripSettings:
    """GripSettings from a JSON object of all four fields, each checked."""
    if not isinstance(value, Mapping):
        raise TypeError("settings must be a JSON object")
    names = [field.name for field in dataclasses.fields(GripSettings)]
    if set(value) != set(names):
        raise ValueError(f"settings must have exactly {', '.join(names)}")
    _arguments.grip_settings(*(value[key] for key in names))
    return GripSettings(**value)


def name(value: object, what: str = "name") -> str:
    if not isinstance(value, str):
        raise TypeError(f"{what} must be a str, not {type(value).__name__}")
    if not value.strip() or len(value) > MAX_NAME or any(ord(c) < 32 for c in value):
        raise ValueError(f"{what} must be 1..{MAX_NAME} printable characters, not {value!r}")
    return value


@dataclasses.dataclass
class RecipeFile:
    """The contents of a recipe file: taught points (raw positions by name) and recipes."""

    points: Dict[str, int] = dataclasses.field(default_factory=dict)
    recipes: Dict[str, Recipe] = dataclasses.field(default_factory=dict)
    extra: Dict[str, Dict[str, Any]] = dataclasses.field(default_factory=dict)  # per recipe

    def to_json(self) -> Dict[str, Any]:
        recipes: List[Dict[str, Any]] = []
        for recipe in self.recipes.values():
            value = recipe.to_json()
            value.update(self.extra.get(recipe.name, {}))
            recipes.append(value)
        return {"format": FORMAT, "version": VERSION, "points": dict(self.points),
                "recipes": recipes}

    @classmethod
    def from_json(cls, value: object) -> RecipeFile:
        if isinstance(value, Mapping) and "recipes" not in value and "name" in value:
            value = {"format": FORMAT, "version": VERSION, "recipes": [value]}  # one recipe
        if not isinstance(value, Mapping) or value.get("format") != FORMAT:
            raise ValueError(f'not a recipe file: it needs "format": "{FORMAT}"')
        if value.get("version") != VERSION:
            raise ValueError(f"recipe file version {value.get('version')!r}: this mxk7 reads "
                             f"version {VERSION}")
        points = value.get("points", {})
        recipes = value.get("recipes", [])
        if not isinstance(points, Mapping) or not isinstance(recipes, list):
            raise TypeError('"points" must be an object and "recipes" a list')
        book = cls()
        for key, position in points.items():
            book.points[name(key, "a point's name")] = _arguments.position(position, key)
        for item in recipes:
            recipe = Recipe.from_json(item)
            book.recipes[recipe.name] = recipe
            if isinstance(item.get("repeatability"), Mapping):
                book.extra[recipe.name] = {"repeatability": dict(item["repeatability"])}
        return book


PathLike = Union[str, "os.PathLike[str]"]


def read_file(path: PathLike) -> RecipeFile:
    """A recipe file (or a file of a single recipe object); OSError, or ValueError or
    TypeError naming what is wrong in it."""
    with open(path, encoding="utf-8") as file:
        try:
            value = json.load(file)
        except ValueError as e:
            raise ValueError(f"{os.fspath(path)}: not JSON: {e}") from None
    return RecipeFile.from_json(value)


def write_file(path: PathLike, book: RecipeFile) -> None:
    """Writes the file whole or not at all (through a temporary file beside it)."""
    target = pathlib.Path(path)
    target.parent.mkdir(parents=True, exist_ok=True)
    text = json.dumps(book.to_json(), indent=2, ensure_ascii=False) + "\n"
    handle, temporary = tempfile.mkstemp(dir=target.parent, prefix=".recipes-")
    try:
        with os.fdopen(handle, "w", encoding="utf-8") as file:
            file.write(text)
        os.replace(temporary, target)
    except BaseException:
        pathlib.Path(temporary).unlink(missing_ok=True)
        raise


def load_recipe(path: PathLike, name: Optional[str] = None) -> Recipe:
    """The recipe `name` of a recipe file, or its only recipe when name is None."""
    book = read_file(path)
    if name is None:
        if len(book.recipes) != 1:
            raise ValueError(f"{os.fspath(path)} holds {len(book.recipes)} recipes: name one "
                             f"({', '.join(book.recipes)})")
        return next(iter(book.recipes.values()))
    if name not in book.recipes:
        raise KeyError(f"no recipe {name!r} in {os.fspath(path)}")
    return book.recipes[name]


def recipes_file() -> pathlib.Path:
    """Where the bench page keeps its recipes: mxk7/recipes.json in the user's
    configuration folder ($XDG_CONFIG_HOME or ~/.config; %APPDATA% on Windows)."""
    if sys.platform == "win32" and os.environ.get("APPDATA"):
        base = pathlib.Path(os.environ["APPDATA"])
    elif os.environ.get("XDG_CONFIG_HOME"):
        base = pathlib.Path(os.environ["XDG_CONFIG_HOME"])
    else:
        base = pathlib.Path.home() / ".config"
    return base / "mxk7" / "recipes.json"
