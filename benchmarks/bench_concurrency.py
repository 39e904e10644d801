"""Callback dispatch and ThreadProxy round trips against pure-Python classes
with the same behaviour."""
import threading
from collections import deque
from itertools import repeat

import zoru_doziv
from harness import best_time, print_table


def steady_compare(label, ours, baselines, rows, rounds=5, **kwargs):
    """Like harness.compare, but times ours and the baselines in turn for
    several rounds and keeps each one's best, so that a burst of load from
    other processes does not land on one side only."""
    best = {"ours": float("inf"), **{name: float("inf") for name in baselines}}
    for _ in range(rounds):
        best["ours"] = min(best["ours"], best_time(ours, **kwargs))
        for name, func in baselines.items():
            best[name] = min(best[name], best_time(func, **kwargs))
    ratios = {name: best[name] / best["ours"] for name in baselines}
    rows.append((label, best["ours"], ratios))
    return best["ours"], ratios


class PurePythonCallback:
    def __init__(self):
        self._callback_list = []
        self._callback_list_guard = threading.Lock()

    def subscribe(self, callback):
        with self._callback_list_guard:
            if callback not in self._callback_list:
                self._callback_list.append(callback)

    def unsubscribe(self, callback):
        with self._callback_list_guard:
            if callback in self._callback_list:
                self._callback_list.remove(callback)

    def unsubscribe_all(self):
        with self._callback_list_guard:
            self._callback_list.clear()

    def __call__(self, *args, **kwargs):
        results = {}
        with self._callback_list_guard:
            for callback in self._callback_list:
                results[callback] = callback(*args, **kwargs)
        return results


class PurePythonThreadProxy:
    def __init__(self, startup_at_once, func, *args, **kwargs):
        self.__func = func
        self.__args = args
        self.__kwargs = kwargs
        self.__ready = False
        self.__event = threading.Event()
        self.__result = None
        self.__thread = None
        self.__exception = None
        if startup_at_once:
            self.start()

    def start(self):
        if self.__thread is not None:
            raise ValueError("Thread has been started. No starting again.")
        self.__thread = threading.Thread(target=self.__call_at_backstage)
        self.__thread.start()

    def __call_at_backstage(self):
        try:
            self.__result = self.__func(*self.__args, **self.__kwargs)
        except BaseException as error:
            self.__exception = error
        self.__ready = True
        self.__event.set()

    @property
    def ready(self):
        return self.__ready

    def __check_and_return(self):
        if self.__exception is not None:
            raise self.__exception
        if self.__thread is not None:
            self.__thread.join()
            self.__thread = None
        return self.__result

    @property
    def result(self):
        if self.__thread is None and not self.ready:
            raise ValueError('Thread has not been started. You must call "start" first.')
        self.__event.wait()
        return self.__check_and_return()


def make_subscribers(count):
    # Distinct function objects doing the least possible work.
    subscribers = []
    for _ in range(count):
        def subscriber(value):
            return value
        subscribers.append(subscriber)
    return subscribers


def filled(cls, subscribers):
    callback = cls()
    for subscriber in subscribers:
        callback.subscribe(subscriber)
    return callback


def per_subscriber_overhead(ours, pure, subscriber, count, rows, rounds=5):
    """(dispatch time - `count` plain calls of the subscriber) / count, for
    both classes. The plain calls are driven from C (map), as a dispatch
    drives them, and timed in turn with the dispatches."""
    plain = lambda: deque(map(subscriber, repeat(1, count)), 0)  # noqa: E731
    best = [float("inf")] * 3
    for _ in range(rounds):
        for index, func in enumerate((ours, pure, plain)):
            best[index] = min(best[index], best_time(func))
    ours_overhead = (best[0] - best[2]) / count
    pure_overhead = (best[1] - best[2]) / count
    rows.append((f"per-subscriber overhead, {count} subscribers", ours_overhead,
                 {"pure Python": pure_overhead / ours_overhead}))
    return best[2] / count


def main():
    rows = []
    for count in (1, 10, 100):
        subscribers = make_subscribers(count)
        ours = filled(zoru_doziv.Callback, subscribers)
        pure = filled(PurePythonCallback, subscribers)
        assert ours(1) == pure(1)
        steady_compare(f"Callback dispatch, {count} subscriber(s)", lambda: ours(1),
                       {"pure Python": lambda: pure(1)}, rows)

    subscribers = make_subscribers(100)
    ours, pure = filled(zoru_doziv.Callback, subscribers), filled(PurePythonCallback, subscribers)
    call_time = per_subscriber_overhead(lambda: ours(1), lambda: pure(1), subscribers[0], 100, rows)

    def echo(value):
        return value

    steady_compare("ThreadProxy start to result", lambda: zoru_doziv.ThreadProxy(True, echo, 1).result,
                   {"pure Python": lambda: PurePythonThreadProxy(True, echo, 1).result}, rows,
                   rounds=2, number=1000, repeat=5)
    print_table("Concurrency: times per call; ratios above 1 mean the module is faster", rows)
    print(f"  (one plain call of a subscriber: {call_time * 1e9:.1f} ns)")


if __name__ == "__main__":
    main()
