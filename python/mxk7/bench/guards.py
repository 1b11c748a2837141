"""Who may talk to the bench server.

A page on another site can reach a server on 127.0.0.1 through the user's browser in two
ways: by pointing a DNS name it owns at 127.0.0.1 (rebinding), which shows in the Host
header, and by posting to it directly (cross-site requests), which shows in the Origin
header and lacks the token that only the page served from here knows.
"""

from __future__ import annotations

import hmac
import ipaddress
import secrets
from typing import Optional


def host_form(address: str) -> str:
    """An address as it stands in a Host header: IPv6 in brackets."""
    return f"[{address}]" if ":" in address else address


class Guards:
    """The Host names and the token of one server listening on `address`:`port`."""

    def __init__(self, address: str, port: int) -> None:
        self.port = port
        self.token = secrets.token_urlsafe(32)
        self._wildcard = ipaddress.ip_address(address).is_unspecified
        names = {host_form(address)}
        if ipaddress.ip_address(address).is_loopback:
            names.add("localhost")  # resolved by the machine itself, never by a foreign DNS
        self._names = names

    def host_allowed(self, host: Optional[str]) -> bool:
        """True when the Host header names this server: one of its addresses with its
        port. Listening on all addresses, any address literal does: a name could have
        been rebound, a literal cannot."""
        if not host:
            return False
        name, _, port = host.rpartition(":")
        if not name or port != str(self.port):
            return False
        if name.lower() in self._names:
            return True
        if not self._wildcard:
            return False
        try:
            ipaddress.ip_address(name[1:-1] if name.startswith("[") else name)
        except ValueError:
            return False
        return True

    def change_allowed(self, host: str, origin: Optional[str], token: object) -> bool:
        """True for a state-changing request from the page itself: its Origin is this
        server's, as the (checked) Host names it, and it carries the server's token."""
        if origin is None or origin.lower() != f"http://{host}".lower():
            return False
        return isinstance(token, str) and hmac.compare_digest(token.encode(), self.token.encode())
