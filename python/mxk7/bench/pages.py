"""The pages open on a bench server, and which of them controls the gripper.

A page counts while its live stream is open; it names itself by an id it keeps across
reloads of its tab. One page controls, the others watch and may take control. The
controlling page keeps control through a reload; once it has been gone for the grace it
loses it, and once no page at all has been there for the grace the gripper is let go.
"""

from __future__ import annotations

import threading
import time
from typing import Callable, Dict, Optional


class Pages:
    def __init__(self, last_gone: Callable[[], None], grace: float) -> None:
        self._last_gone = last_gone
        self._grace = grace
        self._lock = threading.Condition()
        self._streams: Dict[str, int] = {}
        self._gone_at: Dict[str, float] = {}
        self._controller: Optional[str] = None
        self._had_page = False
        self._ended = False
        self._watcher = threading.Thread(target=self._watch, name="mxk7 page watch",
                                         daemon=True)
        self._watcher.start()

    def opened(self, page: str) -> None:
        with self._lock:
            self._streams[page] = self._streams.get(page, 0) + 1
            self._gone_at.pop(page, None)
            self._had_page = True
            if not self._present(self._controller):
                self._controller = page
            self._lock.notify_all()

    def closed(self, page: str) -> None:
        with self._lock:
            self._streams[page] -= 1
            if not self._streams[page]:
                del self._streams[page]
                self._gone_at[page] = time.monotonic()
            self._lock.notify_all()

    def _present(self, page: Optional[str]) -> bool:
        """A page with a stream, or one that had a stream within the grace (a reload)."""
        return page is not None and (page in self._streams or page in self._gone_at)

    def controller(self) -> Optional[str]:
        with self._lock:
            return self._controller if self._present(self._controller) else None

    def count(self) -> int:
        with self._lock:
            return len(self._streams)

    def take(self, page: str) -> None:
        with self._lock:
            self._controller = page

    def may_control(self, page: str) -> bool:
        """True for the controlling page; a page (or a script without a stream) takes
        control when no page holds it."""
        with self._lock:
            if not self._present(self._controller):
                self._controller = page
            return self._controller == page

    def end(self) -> None:
        with self._lock:
            self._ended = True
            self._lock.notify_all()

    def _watch(self) -> None:
        with self._lock:
            while not self._ended:
                now = time.monotonic()
                controller = self._controller
                if controller is not None and controller not in self._streams:
                    gone = self._gone_at.get(controller)
                    if gone is not None and now - gone >= self._grace:
                        self._controller = None
                for page, gone in list(self._gone_at.items()):
                    if now - gone >= self._grace:
                        del self._gone_at[page]
                if self._had_page and not self._streams and not self._gone_at:
                    self._had_page = False
                    self._lock.release()
                    try:
                        self._last_gone()
                    finally:
                        self._lock.acquire()
                    continue
                self._lock.wait(0.05 if self._gone_at else None)
