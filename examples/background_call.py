"""Run a slow function in the background and collect its result with a time-out.

    python3 examples/background_call.py
"""
from __future__ import annotations

import time

import zoru_doziv


def slow_square(number: int, delay: float = 0.3) -> int:
    time.sleep(delay)
    return number * number


def main() -> None:
    # True: start the thread now. Extra arguments go to the function.
    proxy = zoru_doziv.ThreadProxy(True, slow_square, 12, delay=0.3)
    try:
        proxy.get(0.01)  # wait at most 10 ms
    except TimeoutError:
        print("not finished after 10 ms; ready =", proxy.ready)
    value: int = proxy.get(5.0)  # the worker keeps running; collect it now
    print("result:", value, "ready =", proxy.ready)

    # An exception raised by the function is raised again by every get/result.
    failing = zoru_doziv.ThreadProxy(True, int, "not a number")
    try:
        failing.result  # waits without a limit
    except ValueError as error:
        print("the function raised:", error)

    # Started later, on demand.
    later = zoru_doziv.ThreadProxy(False, sum, [1, 2, 3])
    later.start()
    print("sum:", later.result)


if __name__ == "__main__":
    main()
