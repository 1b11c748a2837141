"""The bench's taught points and recipes, kept in the user's recipe file.

Every change is written to the file at once (whole, through a temporary file), so that a
recipe taught on the bench is there for `mxk7.load_recipe` and for the next session.
"""

from __future__ import annotations

import dataclasses
import pathlib
import threading
from typing import Any, Dict, Optional

from .. import _arguments
from ..recipe import Recipe, RecipeFile, name, read_file, recipes_file, write_file


class RecipeBook:
    def __init__(self, path: Optional[pathlib.Path] = None) -> None:
        self.path = path or recipes_file()
        self._lock = threading.Lock()
        self.problem = ""  # why the file could not be read, shown on the page
        self.revision = 0  # counts the changes: pages reload the book when it moves
        try:
            self._book = read_file(self.path)
        except FileNotFoundError:
            self._book = RecipeFile()
        except (OSError, ValueError, TypeError) as e:
            self._book = RecipeFile()
            self.problem = f"{self.path} was not read ({e}); it is kept until a change " \
                           "replaces it"

    def to_json(self) -> Dict[str, Any]:
        with self._lock:
            return {**self._book.to_json(), "file": str(self.path), "problem": self.problem,
                    "revision": self.revision}

    def _changed(self) -> None:
        write_file(self.path, self._book)
        self.problem = ""
        self.revision += 1

    def teach(self, point: str, position: int) -> None:
        with self._lock:
            self._book.points[name(point, "the point's name")] = _arguments.position(position)
            self._changed()

    def forget(self, point: str) -> None:
        with self._lock:
            if self._book.points.pop(point, None) is None:
                raise KeyError(f"no point {point!r}")
            self._changed()

    def save(self, value: object) -> Recipe:
        recipe = Recipe.from_json(value)
        with self._lock:
            self._book.recipes[recipe.name] = recipe
            self._changed()
        return recipe

    def delete(self, recipe: str) -> None:
        with self._lock:
            if self._book.recipes.pop(recipe, None) is None:
                raise KeyError(f"no recipe {recipe!r}")
            self._book.extra.pop(recipe, None)
            self._changed()

    def merge(self, value: object) -> int:
        """Imports a recipe file's contents: its points and recipes replace those of the
        same names. Returns the number of recipes imported."""
        imported = RecipeFile.from_json(value)
        with self._lock:
            self._book.points.update(imported.points)
            self._book.recipes.update(imported.recipes)
            self._book.extra.update(imported.extra)
            self._changed()
        return len(imported.recipes)

    def recipe(self, recipe: str) -> Recipe:
        with self._lock:
            found = self._book.recipes.get(recipe)
        if found is None:
            raise KeyError(f"no recipe {recipe!r}")
        return found

    def keep_result(self, recipe: str, result: Dict[str, Any],
                    part: Optional[Any] = None) -> None:
        """Stores a repeatability result with the recipe, and with `part` its window."""
        with self._lock:
            found = self._book.recipes.get(recipe)
            if found is None:
                raise KeyError(f"no recipe {recipe!r}")
            if part is not None:
                self._book.recipes[recipe] = dataclasses.replace(found, part=part)
            self._book.extra[recipe] = {"repeatability": result}
            self._changed()
