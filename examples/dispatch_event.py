"""Dispatch one event to several handlers with a Callback list.

    python3 examples/dispatch_event.py
"""
from __future__ import annotations

import zoru_doziv


class AuditLog:
    def __init__(self) -> None:
        self.lines: list[str] = []

    def record(self, name: str, size: int) -> int:
        self.lines.append(f"{name}: {size} bytes")
        return len(self.lines)


def announce(name: str, size: int) -> str:
    return f"saved {name}"


def main() -> None:
    on_saved = zoru_doziv.Callback()
    log = AuditLog()
    on_saved.subscribe(announce)
    on_saved.subscribe(log.record)
    on_saved.subscribe(announce)  # already subscribed: ignored

    # Every handler is called in subscription order with the same arguments;
    # the result maps each handler to what it returned.
    results = on_saved("report.xlsx", size=2048)
    for handler, returned in results.items():
        print(getattr(handler, "__qualname__", handler), "->", returned)

    # A handler may unsubscribe itself (or subscribe others) while it runs:
    # the change applies from the next dispatch on.
    def once(name: str, size: int) -> str:
        on_saved.unsubscribe(once)
        return "first time only"

    on_saved.subscribe(once)
    print(len(on_saved("a.xlsx", size=1)), "handlers, then", len(on_saved("b.xlsx", size=2)))
    on_saved.unsubscribe_all()
    print("after unsubscribe_all:", on_saved("c.xlsx", size=3))
    print("audit log:", log.lines)


if __name__ == "__main__":
    main()
