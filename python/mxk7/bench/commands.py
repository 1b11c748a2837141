"""The commands the page posts, checked before anything reaches the gripper.

Every value is checked by the Python package's own rules (mxk7._arguments), so that the
page refuses what Gripper would refuse, before a gripper is dropped or a jaw moves. A
command comes from the page that controls the gripper (Stop from any page), and no later
than the deadline the page gave it: one that waited in the browser or the network past it
is "not sent" and never moves the jaw late.
"""

from __future__ import annotations

import dataclasses
from typing import Any, Callable, Dict, Optional, Tuple

from .. import _arguments
from ..errors import Error
from ..grip_settings import GripSettings
from ..recipe import Recipe, settings_from_json
from .pages import Pages
from .recipes import RecipeBook
from .session import GripperSession

Body = Dict[str, Any]


class BadRequest(Exception):
    """An argument the page should not have sent."""


class NotSent(Exception):
    """The command arrived after its deadline; nothing was done."""


class NotYours(Exception):
    """Another page controls the gripper."""


_MISSING = object()


def value(body: Body, name: str, check: Callable[[Any], Any], default: Any = _MISSING) -> Any:
    given = body.get(name)
    if given is None:
        if default is _MISSING:
            raise BadRequest(f"{name} is missing")
        return default
    return check(given)


def target(body: Body) -> int:
    return int(value(body, "target", lambda v: _arguments.position(v, "target")))


def speed(body: Body, default: int, low: int) -> int:
    return int(value(body, "speed", lambda v: _arguments.speed(v, grip=low >= 1), default))


def torque(body: Body) -> Optional[int]:
    given = body.get("torque")
    if given is None:
        return None
    _arguments.torque(given)
    return int(given)


def part(body: Body) -> Optional[Tuple[int, int]]:
    if body.get("part_min") is None and body.get("part_max") is None:
        return None
    return _arguments.window((value(body, "part_min", lambda v: v),
                              value(body, "part_max", lambda v: v)))


def timeout(body: Body) -> float:
    seconds = value(body, "timeout", lambda v: _arguments.real(v, "timeout"), 15.0)
    _arguments.timeout_ms(seconds)
    return float(seconds)


def settings(body: Body) -> Optional[GripSettings]:
    given = body.get("settings")
    return None if given is None else settings_from_json(given)


def station_number(body: Body) -> int:
    return int(value(body, "station", _arguments.station, 0))


def adapter(body: Body) -> Optional[str]:
    name = body.get("adapter") or None
    if name is not None and (not isinstance(name, str) or "\0" in name):
        raise BadRequest("adapter must be the name of a capture adapter")
    return name


def scan(adapter: Optional[str]) -> Dict[str, Any]:
    """What the library's read-only scan finds on one adapter or on all."""
    import mxk7  # the scan comes with a newer package only: looked up when asked for

    found = getattr(mxk7, "scan", None)
    if found is None:
        raise Error("This version of mxk7 has no scan")
    return {"slaves": [dataclasses.asdict(slave) for slave in found(adapter)]}


def text(body: Body, name: str) -> str:
    given = value(body, name, lambda v: v)
    if not isinstance(given, str):
        raise BadRequest(f"{name} must be a text")
    return given


def count(body: Body) -> int:
    return int(value(body, "count", lambda v: _arguments.integer(v, "count", 1, 1000), 10))


class Commands:
    def __init__(self, session: GripperSession, pages: Pages, book: RecipeBook) -> None:
        self._session = session
        self._pages = pages
        self._book = book
        s = session
        self._table: Dict[str, Callable[[Body], Dict[str, Any]]] = {
            "connect": lambda b: s.connect(adapter(b), station_number(b), adapter(b) is None),
            "disconnect": lambda b: s.disconnect(),
            "reconnect": lambda b: s.reconnect(),
            "move": lambda b: s.move(target(b), speed(b, 1000, 0), torque(b)),
            "move_to": lambda b: s.move_to(target(b), speed(b, 1000, 1), torque(b)),
            "grip": lambda b: s.grip(target(b), speed(b, 500, 1), torque(b), part(b),
                                     timeout(b), settings(b)),
            "scan": lambda b: scan(adapter(b)),
            "teach": self._teach,
            "forget_point": lambda b: self._book_change(
                self._book.forget, text(b, "point"), f"forgot point {b.get('point')!r}"),
            "save_recipe": lambda b: self._book_change(
                self._book.save, b.get("recipe"), "saved recipe " + repr(
                    (b.get("recipe") or {}).get("name") if isinstance(b.get("recipe"), dict)
                    else None)),
            "delete_recipe": lambda b: self._book_change(
                self._book.delete, text(b, "name"), f"deleted recipe {b.get('name')!r}"),
            "import_recipes": lambda b: self._book_change(
                self._book.merge, b.get("file"), "imported a recipe file"),
            "run_recipe": lambda b: s.run_recipe(self._recipe(b)),
            "repeat": lambda b: s.repeat(self._recipe(b), count(b)),
            "keep_result": self._keep_result,
        }

    def _recipe(self, body: Body) -> Recipe:
        try:
            return self._book.recipe(text(body, "name"))
        except KeyError as e:
            raise BadRequest(e.args[0]) from None

    def _book_change(self, change: Callable[[Any], Any], argument: Any,
                     what: str) -> Dict[str, Any]:
        try:
            change(argument)
        except KeyError as e:
            raise BadRequest(e.args[0]) from None
        self._session.log("recipes", what)
        return {"recipes": self._book.to_json()}

    def _teach(self, body: Body) -> Dict[str, Any]:
        point = text(body, "point")
        where = self._session.teach_position()
        self._book.teach(point, where)
        self._session.log("recipes", f"taught {point!r} at {where} raw")
        return {"recipes": self._book.to_json(), "position": where}

    def _keep_result(self, body: Body) -> Dict[str, Any]:
        result = self._session.repeatability
        name = text(body, "name")
        if result is None or result["recipe"] != name:
            raise BadRequest(f"no repeatability result for recipe {name!r}")
        part = result.get("suggested_part") if body.get("window") else None
        kept = result
        return self._book_change(lambda n: self._book.keep_result(n, kept, part), name,
                                 f"kept the repeatability result with recipe {name!r}" +
                                 (f", part window {part}" if part else ""))

    def run(self, name: str, body: Body) -> Dict[str, Any]:
        """Runs command `name`; LookupError for no such command."""
        page = body.get("page", "")
        if not isinstance(page, str):
            raise BadRequest("page must be the page's id")
        if name == "stop":
            return self._session.stop()
        if name == "take_control":
            self._pages.take(page)
            self._session.log("control", "a page took control")
            return {"controller": page}
        command = self._table.get(name)
        if command is None:
            raise LookupError(name)
        if not self._pages.may_control(page):
            raise NotYours("Another page controls the gripper: press “Take control” to "
                           "command it from this page")
        deadline = body.get("deadline")
        if deadline is not None:
            late = self._session.now() - _arguments.real(deadline, "deadline")
            if late > 0:
                raise NotSent(f"Not sent: the command reached the bench {late * 1000:.0f} ms "
                              "after its deadline; nothing was done")
        return command(body)

    def stop_from_stream(self, page: str) -> Dict[str, Any]:
        try:
            return {"ok": True, **self._session.stop()}
        except Exception as e:  # the page shows why its Stop failed
            return {"ok": False, "error": str(e)}
