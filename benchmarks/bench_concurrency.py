"""Callback dispatch and ThreadProxy round trips against pure-Python classes
with the same behaviour."""
import threading
import timeit

import zoru_doziv
from harness import best_time, compare, print_table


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


def subscriber_call_time(subscriber):
    """Best time of one plain call of the subscriber itself."""
    timer = timeit.Timer("subscriber(1)", globals={"subscriber": subscriber})
    number, _ = timer.autorange()
    return min(timer.repeat(repeat=7, number=number)) / number


def main():
    rows = []
    dispatch_times = {}
    for count in (1, 10, 100):
        subscribers = make_subscribers(count)
        ours = filled(zoru_doziv.Callback, subscribers)
        pure = filled(PurePythonCallback, subscribers)
        assert ours(1) == pure(1)
        ours_time, ratios = compare(f"Callback dispatch, {count} subscriber(s)", lambda: ours(1),
                                    {"pure Python": lambda: pure(1)}, rows)
        dispatch_times[count] = (ours_time, ours_time * ratios["pure Python"])

    call_time = subscriber_call_time(make_subscribers(1)[0])
    ours_100, pure_100 = dispatch_times[100]
    ours_overhead = (ours_100 - 100 * call_time) / 100
    pure_overhead = (pure_100 - 100 * call_time) / 100
    rows.append(("per-subscriber overhead, 100 subscribers", ours_overhead,
                 {"pure Python": pure_overhead / ours_overhead}))

    def echo(value):
        return value

    compare("ThreadProxy start to result", lambda: zoru_doziv.ThreadProxy(True, echo, 1).result,
            {"pure Python": lambda: PurePythonThreadProxy(True, echo, 1).result}, rows, number=2000, repeat=5)
    print_table("Concurrency: times per call; ratios above 1 mean the module is faster", rows)
    print(f"  (one plain call of a subscriber: {call_time * 1e9:.1f} ns)")


if __name__ == "__main__":
    main()
