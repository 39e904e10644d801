"""ThreadProxy, Callback and FileSystemObserver, with real threads and real
watched directories. Every call that could hang runs in a daemon thread that
is joined with a time limit, so a hang fails its test instead of the suite."""
import gc
import os
import pathlib
import subprocess
import sys
import textwrap
import threading
import time
import typing
import weakref

import pytest
import watchdog.events

import zoru_doziv
from zoru_doziv import Callback, FileSystemObserver, ThreadProxy

LIMIT = 20.0  # seconds before a blocked call counts as a hang


def bounded(func, *args, limit=LIMIT, **kwargs):
    """Runs func in a daemon thread; fails when it is still running after
    `limit` seconds, re-raises what it raised, else returns its result."""
    outcome = {}

    def run():
        try:
            outcome["value"] = func(*args, **kwargs)
        except BaseException as error:  # handed back to the test's thread
            outcome["error"] = error

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    thread.join(limit)
    assert not thread.is_alive(), f"{func!r} still blocked after {limit} s"
    if "error" in outcome:
        raise outcome["error"]
    return outcome.get("value")


def start_all(threads):
    for thread in threads:
        thread.start()


def join_all(threads, limit=LIMIT):
    deadline = time.monotonic() + limit
    for thread in threads:
        thread.join(max(0.0, deadline - time.monotonic()))
    stuck = [thread.name for thread in threads if thread.is_alive()]
    assert not stuck, f"threads still blocked: {stuck}"


def wait_until(predicate, limit=LIMIT):
    deadline = time.monotonic() + limit
    while not predicate():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


def rozed_entries(error):
    """The function names of the traceback entries from the module's source."""
    entries = []
    tb = error.__traceback__
    while tb is not None:
        if tb.tb_frame.f_code.co_filename == "rozed":
            entries.append(tb.tb_frame.f_code.co_name)
        tb = tb.tb_next
    return entries


# ---- the module namespace and the class layouts -----------------------------------

LAYOUTS = [
    (ThreadProxy, (object,), type,
     ["__init__", "start", "_ThreadProxy__call_at_backstage", "ready", "_ThreadProxy__check_and_return",
      "result", "get"]),
    (Callback, (object,), type, ["__init__", "subscribe", "unsubscribe", "unsubscribe_all", "__call__"]),
    (FileSystemObserver, (watchdog.events.FileSystemEventHandler,), type(watchdog.events.FileSystemEventHandler),
     ["__init__", "changed", "reset", "on_any_event", "close", "__del__"]),
]


@pytest.mark.parametrize("cls, bases, metaclass, members", LAYOUTS, ids=lambda v: getattr(v, "__name__", ""))
def test_class_layout(cls, bases, metaclass, members):
    assert cls.__bases__ == bases
    assert type(cls) is metaclass
    assert cls.__module__ == "zoru_doziv" and cls.__qualname__ == cls.__name__
    own = [name for name in vars(cls) if name not in ("__module__", "__qualname__", "__doc__", "__dict__",
                                                      "__weakref__")]
    assert own == members
    for name in members:
        member = vars(cls)[name]
        function = member.fget if isinstance(member, property) else member
        assert function.__qualname__ == f"{cls.__name__}.{name.replace('_' + cls.__name__, '')}"
    assert [name for name in members if isinstance(vars(cls)[name], property)] == \
        {ThreadProxy: ["ready", "result"], Callback: [], FileSystemObserver: ["changed"]}[cls]


def test_docstrings_and_annotations():
    assert ThreadProxy.__doc__ == (
        "\n\tUsage example:\n\tdef a_long_time_function(arg):\n\t\t# do something\n\t\treturn 0\n"
        "\tproxy = ThreadProxy(True, a_long_time_function, 'This is the arg')\n"
        "\t# do something while function a_long_time_function is running.\n"
        "\tresult = proxy.result  # This will wait until a_long_time_function finish\n"
        "\t# do something with result\n\t")
    assert Callback.__doc__ is None and FileSystemObserver.__doc__ is None
    assert ThreadProxy.__init__.__annotations__ == {"startup_at_once": bool, "func": typing.Callable}
    assert ThreadProxy.ready.fget.__annotations__ == {"return": bool}
    assert ThreadProxy.result.fget.__annotations__ == {}
    assert ThreadProxy.get.__annotations__ == {"timeout": "float"}
    assert Callback.subscribe.__annotations__ == Callback.unsubscribe.__annotations__ == {"callback": typing.Callable}
    assert FileSystemObserver.__init__.__annotations__ == {"path": "str", "recursive": bool}
    assert FileSystemObserver.__init__.__defaults__ == (True,)
    assert FileSystemObserver.changed.fget.__annotations__ == {"return": bool}
    assert ThreadProxy.__init__.__code__.co_varnames[:5] == ("self", "startup_at_once", "func", "args", "kwargs")


# ---- ThreadProxy -------------------------------------------------------------------

def echo(*args, **kwargs):
    return args, kwargs


class Gate:
    """A callable that blocks until the test opens it, then returns `value`."""

    def __init__(self, value=None, error=None):
        self.entered = threading.Event()
        self.opened = threading.Event()
        self.value = value
        self.error = error

    def __call__(self):
        self.entered.set()
        assert self.opened.wait(LIMIT)
        if self.error is not None:
            raise self.error
        return self.value


def test_proxy_runs_the_callable_with_its_arguments():
    proxy = ThreadProxy(True, echo, 1, 2, k=3)
    assert bounded(lambda: proxy.result) == ((1, 2), {"k": 3})
    # Keywords of the constructor's own names never reach the callable.
    proxy = ThreadProxy(func=echo, startup_at_once=1, x=4)
    assert bounded(proxy.get, 5) == ((), {"x": 4})


def test_proxy_state_is_eight_private_attributes():
    proxy = ThreadProxy(False, echo, 1, k=2)
    assert list(vars(proxy)) == [
        "_ThreadProxy__func", "_ThreadProxy__args", "_ThreadProxy__kwargs", "_ThreadProxy__ready",
        "_ThreadProxy__event", "_ThreadProxy__result", "_ThreadProxy__thread", "_ThreadProxy__exception"]
    assert proxy._ThreadProxy__args == (1,) and proxy._ThreadProxy__kwargs == {"k": 2}
    assert type(proxy._ThreadProxy__event) is threading.Event
    assert not proxy._ThreadProxy__event.is_set()
    assert proxy._ThreadProxy__ready is False and proxy.ready is False
    assert proxy._ThreadProxy__thread is None


def test_proxy_refuses_reads_before_start_and_a_second_start():
    proxy = ThreadProxy(False, echo, 7)
    for read in (lambda: proxy.result, lambda: proxy.get(1)):
        with pytest.raises(ValueError, match='^Thread has not been started. You must call "start" first.$'):
            read()
    proxy.start()
    with pytest.raises(ValueError, match="^Thread has been started. No starting again.$") as caught:
        proxy.start()
    assert rozed_entries(caught.value) == ["zoru_doziv.ThreadProxy.start"]
    assert bounded(lambda: proxy.result) == ((7,), {})
    started = ThreadProxy(True, echo)
    with pytest.raises(ValueError, match="No starting again"):
        started.start()


def test_collection_drops_the_thread_and_later_reads_return_the_same_object():
    value = object()
    proxy = ThreadProxy(True, lambda: value)
    thread = proxy._ThreadProxy__thread
    assert isinstance(thread, threading.Thread)
    assert bounded(lambda: proxy.result) is value
    assert proxy._ThreadProxy__thread is None and not thread.is_alive()
    assert proxy.ready is True
    assert proxy.get(0) is value and proxy.result is value


def test_get_times_out_on_a_slow_callable_then_delivers():
    gate = Gate(value="late")
    proxy = ThreadProxy(True, gate)
    assert gate.entered.wait(LIMIT)
    with pytest.raises(TimeoutError, match="^Wait for thread proxy timeout!$") as caught:
        proxy.get(0.05)
    assert rozed_entries(caught.value) == ["zoru_doziv.ThreadProxy.get"]
    assert proxy.ready is False
    gate.opened.set()
    assert bounded(lambda: proxy.result) == "late"
    assert proxy.ready is True


def test_get_converts_timeout_before_waiting():
    proxy = ThreadProxy(True, echo)
    bounded(lambda: proxy.result)

    class Seconds:
        def __float__(self):
            return 1.0

    assert proxy.get(0) == ((), {}) and proxy.get(Seconds()) == ((), {})
    with pytest.raises(TypeError):
        proxy.get(None)
    never_started = ThreadProxy(False, echo)
    with pytest.raises(TypeError):  # the conversion comes before the start test
        never_started.get(None)


def test_timeout_error_is_read_from_the_module_when_raised(monkeypatch):
    class Late(Exception):
        pass

    monkeypatch.setattr(zoru_doziv, "TimeoutError", Late, raising=False)
    gate = Gate()
    proxy = ThreadProxy(True, gate)
    with pytest.raises(Late, match="Wait for thread proxy timeout!"):
        proxy.get(0)
    gate.opened.set()
    bounded(lambda: proxy.result)


def test_threads_and_events_come_from_the_module_at_call_time(monkeypatch):
    made = []

    class CountingThread(threading.Thread):
        def __init__(self, *args, **kwargs):
            made.append(kwargs)
            super().__init__(*args, **kwargs)

    monkeypatch.setattr(zoru_doziv, "_Thread", CountingThread)
    proxy = ThreadProxy(True, echo)
    assert bounded(lambda: proxy.result) == ((), {})
    assert list(made[0]) == ["target"]
    assert made[0]["target"] == proxy._ThreadProxy__call_at_backstage

    class OwnEvent(threading.Event):
        pass

    monkeypatch.setattr(zoru_doziv, "_Event", OwnEvent)
    monkeypatch.setattr(zoru_doziv, "_Lock", threading.RLock)
    assert type(ThreadProxy(False, echo)._ThreadProxy__event) is OwnEvent
    assert type(Callback()._callback_list_guard) is type(threading.RLock())


class Custom(BaseException):
    pass


@pytest.mark.parametrize("error", [ValueError("v"), KeyboardInterrupt(), SystemExit(3), GeneratorExit(), Custom()],
                         ids=lambda e: type(e).__name__)
def test_every_reader_gets_the_callables_exception(error):
    def fail():
        raise error

    proxy = ThreadProxy(True, fail)
    for read in (lambda: proxy.result, lambda: proxy.get(LIMIT), lambda: proxy.result):
        with pytest.raises(type(error)) as caught:
            bounded(read)
        assert caught.value is error
    assert proxy.ready is True
    # The thread stays held, so starting again is still refused.
    with pytest.raises(ValueError, match="No starting again"):
        proxy.start()
    entries = rozed_entries(error)
    assert "zoru_doziv.ThreadProxy.__call_at_backstage" in entries
    assert "zoru_doziv.ThreadProxy.__check_and_return" in entries


def test_a_non_callable_fails_inside_the_worker():
    proxy = ThreadProxy(True, 42)
    with pytest.raises(TypeError, match="not callable"):
        bounded(lambda: proxy.result)


def test_the_callable_gets_its_own_copy_of_the_keywords():
    def mutate(**kwargs):
        kwargs["added"] = True
        return kwargs

    proxy = ThreadProxy(True, mutate, k=1)
    assert bounded(lambda: proxy.result) == {"k": 1, "added": True}
    assert proxy._ThreadProxy__kwargs == {"k": 1}


def keywords_only(**kwargs):
    return kwargs


class KeysRaise:
    def keys(self):
        raise AttributeError("inner")


@pytest.mark.parametrize("args, kwargs", [
    ((), [("k", 1)]), ((), KeysRaise()), (5, {}), (5, 7), (iter([]), {"k": 2}),
], ids=["list of pairs", "keys raises", "int args", "neither", "iterator"])
def test_stored_arguments_are_unpacked_as_a_call_statement_does(args, kwargs):
    try:
        expected = keywords_only(*args, **kwargs)
    except (TypeError, AttributeError) as error:
        expected = (type(error), str(error))
    proxy = ThreadProxy(False, keywords_only)
    proxy._ThreadProxy__args, proxy._ThreadProxy__kwargs = args, kwargs
    proxy.start()
    try:
        outcome = bounded(lambda: proxy.result)
    except (TypeError, AttributeError) as error:
        outcome = (type(error), str(error))
    assert outcome == expected


@pytest.mark.parametrize("fails", [False, True], ids=["value", "exception"])
def test_many_readers_at_once_share_one_outcome(fails):
    gate = Gate(value=object(), error=LookupError("shared") if fails else None)
    proxy = ThreadProxy(True, gate)
    assert gate.entered.wait(LIMIT)
    outcomes = [None] * 8
    all_waiting = threading.Barrier(9)

    def reader(index):
        all_waiting.wait(LIMIT)
        try:
            outcomes[index] = proxy.result if index % 2 else proxy.get(LIMIT)
        except LookupError as error:
            outcomes[index] = error

    readers = [threading.Thread(target=reader, args=(i,), daemon=True) for i in range(8)]
    start_all(readers)
    all_waiting.wait(LIMIT)
    gate.opened.set()
    join_all(readers)
    expected = gate.error if fails else gate.value
    assert all(outcome is expected for outcome in outcomes)


def test_the_worker_cannot_wait_for_its_own_result():
    proxies = []

    def read_own_result():
        return proxies[0].result

    proxy = ThreadProxy(False, read_own_result)
    proxies.append(proxy)
    proxy.start()
    with pytest.raises(RuntimeError, match="^cannot wait for the result of a thread proxy on its own thread$"):
        bounded(lambda: proxy.result)


def test_start_is_looked_up_on_the_instance():
    class Deferred(ThreadProxy):
        def start(self):
            self.asked = True

    proxy = Deferred(True, echo)
    assert proxy.asked and proxy._ThreadProxy__thread is None


# ---- Callback ----------------------------------------------------------------------

def test_callback_state_and_empty_dispatch():
    callback = Callback()
    assert list(vars(callback)) == ["_callback_list", "_callback_list_guard"]
    assert callback._callback_list == []
    assert type(callback._callback_list_guard) is type(threading.Lock())
    assert callback() == {}
    assert callback.unsubscribe_all() is None and callback() == {}


def test_dispatch_calls_each_subscriber_once_in_order():
    callback, calls = Callback(), []

    def make(name):
        def subscriber(*args, **kwargs):
            calls.append((name, args, dict(kwargs)))
            kwargs["leak"] = name  # must not reach the next subscriber
            return name
        return subscriber

    a, b, c = make("a"), make("b"), make("c")
    for subscriber in (a, b, a, c, b):
        assert callback.subscribe(subscriber) is None
    results = callback(1, x=2)
    assert list(results.items()) == [(a, "a"), (b, "b"), (c, "c")]
    assert calls == [(name, (1,), {"x": 2}) for name in "abc"]
    assert callback.unsubscribe(make("never")) is None
    callback.unsubscribe(b)
    assert list(callback()) == [a, c]


def test_equal_callables_count_as_one():
    class Handler:
        def on(self):
            return 1

    handler = Handler()
    callback = Callback()
    callback.subscribe(handler.on)
    callback.subscribe(handler.on)  # a new bound method, equal to the first
    assert len(callback._callback_list) == 1
    callback.unsubscribe(handler.on)
    assert callback._callback_list == []


def test_a_raising_subscriber_stops_the_dispatch_and_releases_the_lock():
    callback, calls = Callback(), []
    a = lambda: calls.append("a")  # noqa: E731

    def b():
        raise KeyError("b")

    c = lambda: calls.append("c")  # noqa: E731
    for subscriber in (a, b, c):
        callback.subscribe(subscriber)
    with pytest.raises(KeyError) as caught:
        callback()
    assert calls == ["a"]
    assert rozed_entries(caught.value) == ["zoru_doziv.Callback.__call__"]
    assert callback._callback_list == [a, b, c]
    assert not callback._callback_list_guard.locked()
    bounded(callback.subscribe, print)  # from another thread: not blocked
    callback.unsubscribe(b)
    assert list(bounded(callback)) == [a, c, print]


def test_an_unhashable_subscriber_is_called_then_refused_as_a_key():
    class Unhashable:
        __hash__ = None
        calls = 0

        def __call__(self):
            Unhashable.calls += 1

        def __eq__(self, other):
            return self is other

    callback = Callback()
    callback.subscribe(Unhashable())
    with pytest.raises(TypeError, match="unhashable"):
        callback()
    assert Unhashable.calls == 1
    assert not callback._callback_list_guard.locked()


def test_the_guard_is_used_as_a_context_manager():
    class Recorder:
        suppress = False

        def __init__(self):
            self.log = []

        def __enter__(self):
            self.log.append("enter")

        def __exit__(self, *exc_info):
            self.log.append(exc_info[0])
            return self.suppress

    callback = Callback()
    guard = callback._callback_list_guard = Recorder()
    callback.subscribe(lambda: 1)
    callback.subscribe(lambda: 1 / 0)
    assert guard.log == ["enter", None, "enter", None]
    guard.log.clear()
    with pytest.raises(ZeroDivisionError):
        callback()
    assert guard.log == ["enter", ZeroDivisionError]
    guard.suppress = True
    assert len(callback()) == 1  # suppressed: the results so far come back

    class FailingExit(Recorder):
        def __exit__(self, *exc_info):
            raise RuntimeError("exit")

    callback._callback_list_guard = FailingExit()
    with pytest.raises(RuntimeError, match="exit") as caught:
        callback()
    assert isinstance(caught.value.__context__, ZeroDivisionError)


class EnterOnly:
    def __enter__(self):
        pass


class ExitOnly:
    def __exit__(self, *exc_info):
        pass


def with_statement_error(guard):
    try:
        with guard:
            pass
    except (TypeError, AttributeError) as error:
        return type(error), str(error)
    raise AssertionError("entered")


@pytest.mark.parametrize("guard", [EnterOnly(), ExitOnly(), object(), 5], ids=repr)
def test_a_guard_that_is_no_context_manager_fails_as_a_with_statement_does(guard):
    error, message = with_statement_error(guard)
    callback = Callback()
    callback._callback_list_guard = guard
    with pytest.raises(error) as caught:
        callback.subscribe(print)
    assert str(caught.value) == message


# Re-entry: a subscriber that reaches back into its own Callback while it is
# being called on the same thread.

def test_a_one_shot_subscriber_unsubscribes_itself():
    callback = Callback()
    later = lambda: "later"  # noqa: E731

    def once():
        callback.unsubscribe(once)
        return "once"

    callback.subscribe(once)
    callback.subscribe(later)
    assert bounded(callback) == {once: "once", later: "later"}
    assert bounded(callback) == {later: "later"}


def test_subscribing_and_clearing_during_a_dispatch_apply_to_the_next():
    callback = Callback()
    added = lambda: "added"  # noqa: E731

    def adder():
        callback.subscribe(added)

    def clearer():
        callback.unsubscribe_all()

    tail = lambda: "tail"  # noqa: E731
    for subscriber in (adder, clearer, tail):
        callback.subscribe(subscriber)
    assert list(bounded(callback)) == [adder, clearer, tail]
    assert callback._callback_list == []
    callback.subscribe(adder)
    assert list(bounded(callback)) == [adder]
    assert list(bounded(callback)) == [adder, added]


def test_a_subscriber_may_dispatch_the_same_object_again():
    callback, depth = Callback(), []

    def recurse(level):
        depth.append(level)
        if level < 3:
            return callback(level + 1)
        return "bottom"

    callback.subscribe(recurse)
    results = bounded(callback, 0)
    assert depth == [0, 1, 2, 3]
    assert results[recurse][recurse][recurse] == {recurse: "bottom"}
    assert not callback._callback_list_guard.locked()


def test_other_threads_wait_for_the_whole_dispatch():
    callback = Callback()
    inside, release = threading.Event(), threading.Event()

    def slow():
        inside.set()
        assert release.wait(LIMIT)
        return "slow"

    callback.subscribe(slow)
    dispatcher = threading.Thread(target=callback, daemon=True)
    dispatcher.start()
    assert inside.wait(LIMIT)
    other = threading.Thread(target=callback.subscribe, args=(print,), daemon=True)
    other.start()
    other.join(0.2)
    assert other.is_alive(), "a subscribe from another thread ran during the dispatch"
    assert callback._callback_list == [slow]
    release.set()
    join_all([dispatcher, other])
    assert callback._callback_list == [slow, print]


def test_eight_threads_subscribing_unsubscribing_and_dispatching():
    callback = Callback()
    rounds = 2500
    calls = [[] for _ in range(8)]
    seen = [[] for _ in range(8)]
    failures = []

    def make_handler(index):
        def handler(*args):
            calls[index].append(args)
            return args
        return handler

    handlers = [make_handler(i) for i in range(8)]
    start_line = threading.Barrier(8)

    def worker(index):
        try:
            start_line.wait(LIMIT)
            mine = handlers[index]
            for round_ in range(rounds):
                callback.subscribe(mine)
                results = callback(index, round_)
                if results.get(mine) != (index, round_):
                    failures.append((index, round_, "own handler missing"))
                if any(value != (index, round_) for value in results.values()):
                    failures.append((index, round_, "wrong arguments"))
                for handler in results:
                    seen[handlers.index(handler)].append((index, round_))
                callback.unsubscribe(mine)
        except BaseException as error:
            failures.append((index, repr(error)))

    workers = [threading.Thread(target=worker, args=(i,), daemon=True) for i in range(8)]
    start_all(workers)
    join_all(workers, limit=120)
    assert failures == []
    assert callback._callback_list == []
    for index in range(8):
        # Every call of a handler shows in exactly one result, and back.
        assert sorted(calls[index]) == sorted(seen[index])
        assert len(set(calls[index])) == len(calls[index]) >= rounds
    assert not callback._callback_list_guard.locked()


# ---- FileSystemObserver ------------------------------------------------------------

@pytest.fixture
def observe():
    """observe(path, recursive=True): a FileSystemObserver closed at teardown."""
    made = []

    def make(path, *args, **kwargs):
        observer = FileSystemObserver(str(path), *args, **kwargs)
        made.append(observer)
        return observer

    yield make
    for observer in made:
        bounded(observer.close)


def create(folder):
    (folder / "new.txt").write_text("x")


def modify(folder):
    with open(folder / "old.txt", "a") as handle:
        handle.write("more")


def delete(folder):
    (folder / "old.txt").unlink()


def rename(folder):
    (folder / "old.txt").rename(folder / "renamed.txt")


OPERATIONS = [create, modify, delete, rename]


@pytest.fixture
def tree(tmp_path):
    for folder in (tmp_path, tmp_path / "sub"):
        folder.mkdir(exist_ok=True)
        (folder / "old.txt").write_text("old")
    return tmp_path


@pytest.mark.parametrize("where", ["top", "sub"])
@pytest.mark.parametrize("operation", OPERATIONS, ids=lambda f: f.__name__)
def test_changes_set_the_flag_until_reset(observe, tree, operation, where):
    observer = observe(tree)
    assert observer.changed is False
    operation(tree if where == "top" else tree / "sub")
    assert wait_until(lambda: observer.changed), "no event arrived"
    assert observer.reset() is None
    (tree / "again.txt").write_text("again")
    assert wait_until(lambda: observer.changed), "no event after reset"


class RecordingObserver(FileSystemObserver):
    def __init__(self, *args, **kwargs):
        self.paths = []
        super().__init__(*args, **kwargs)

    def on_any_event(self, event):
        self.paths.append(os.fsdecode(event.src_path))
        super().on_any_event(event)


@pytest.mark.parametrize("operation", OPERATIONS, ids=lambda f: f.__name__)
def test_without_recursion_the_subdirectory_is_not_watched(observe, tree, operation):
    flat = RecordingObserver(str(tree), False)
    try:
        operation(tree / "sub")
        (tree / "marker.txt").write_text("m")
        marker = str(tree / "marker.txt")
        # Events come in order: once the marker is seen, the earlier change
        # below would have been reported too.
        assert wait_until(lambda: marker in flat.paths)
        sub = str(tree / "sub")
        assert [path for path in flat.paths if path.startswith(sub + os.sep)] == []
    finally:
        bounded(flat.close)


def test_observer_state_and_handler(observe, tmp_path):
    observer = observe(tmp_path)
    assert list(vars(observer)) == ["_FileSystemObserver__observer", "_FileSystemObserver__changed"]
    watcher = observer._FileSystemObserver__observer
    assert isinstance(watcher, threading.Thread) and watcher.is_alive()
    assert observer.on_any_event("any object") is None
    assert observer.changed is True


def test_close_stops_the_observer_and_keeps_the_flag(observe, tmp_path):
    observer = observe(tmp_path)
    watcher = observer._FileSystemObserver__observer
    (tmp_path / "f").write_text("f")
    assert wait_until(lambda: observer.changed)
    assert bounded(observer.close) is None
    assert not watcher.is_alive()
    assert observer._FileSystemObserver__observer is None
    assert bounded(observer.close) is None  # twice: nothing to do
    assert observer.changed is True
    observer.reset()
    assert observer.changed is False


def test_close_while_events_are_arriving(observe, tmp_path):
    observer = observe(tmp_path)
    stop = threading.Event()

    def churn():
        index = 0
        while not stop.is_set():
            path = tmp_path / f"churn{index % 20}"
            path.write_text(str(index))
            path.unlink()
            index += 1

    writer = threading.Thread(target=churn, daemon=True)
    writer.start()
    assert wait_until(lambda: observer.changed)
    watcher = observer._FileSystemObserver__observer
    bounded(observer.close)
    stop.set()
    join_all([writer])
    assert not watcher.is_alive() and observer._FileSystemObserver__observer is None


@pytest.fixture
def unraisable(monkeypatch):
    reports = []
    monkeypatch.setattr(sys, "unraisablehook", reports.append)
    return reports


def test_a_missing_directory_raises_the_packages_error(tmp_path, unraisable):
    with pytest.raises(OSError):
        FileSystemObserver(str(tmp_path / "missing"))
    gc.collect()
    # Finalisation reports what its close raised, and only that.
    for report in unraisable:
        # From 3.14 the interpreter names the method in the message instead.
        assert report.object is FileSystemObserver.__del__ or (
            report.object is None and repr(FileSystemObserver.__del__) in report.err_msg)
    assert [type(report.exc_value) for report in unraisable] in ([], [RuntimeError])


@pytest.mark.parametrize("path", [b"/tmp", type("Text", (str,), {})("/tmp"), 3],
                         ids=["bytes", "str subclass", "int"])
def test_path_must_be_exactly_str(path, unraisable):
    with pytest.raises(TypeError, match=rf"^Argument 'path' has incorrect type \(expected str, got "
                                        rf"{type(path).__name__}\)$"):
        FileSystemObserver(path)
    gc.collect()
    # The half-built object's finalisation fails to read the observer.
    assert all(isinstance(report.exc_value, AttributeError) for report in unraisable)


def test_finalisation_closes_the_observer(tmp_path, unraisable):
    observer = FileSystemObserver(str(tmp_path))
    watcher = observer._FileSystemObserver__observer
    observer.__del__()
    assert not watcher.is_alive() and observer._FileSystemObserver__observer is None
    del observer
    gc.collect()
    assert unraisable == []


# ---- references and memory ---------------------------------------------------------

def test_callback_methods_do_not_leak(no_leak):
    callback = Callback()
    handler, other = (lambda *a, **k: a), (lambda *a, **k: k)
    callback.subscribe(handler)
    no_leak(callback.subscribe, handler)
    no_leak(callback.subscribe, other)
    no_leak(callback.unsubscribe, print)
    no_leak(callback, 1, 2, key="value")
    no_leak(Callback)

    def churn(item):
        callback.subscribe(item)
        callback.unsubscribe(item)
        callback.unsubscribe_all()
        callback.subscribe(handler)

    no_leak(churn, other)

    class BadEquality:
        def __eq__(self, other):
            raise ArithmeticError

    no_leak(callback.subscribe, BadEquality(), raises=ArithmeticError)
    no_leak(callback.unsubscribe, BadEquality(), raises=ArithmeticError)

    def fail(*args):
        raise LookupError

    stopping = Callback()
    stopping.subscribe(handler)
    stopping.subscribe(fail)
    no_leak(stopping, "argument", raises=LookupError)


def test_reentrant_dispatch_does_not_leak(no_leak):
    callback = Callback()

    def once(*args):
        callback.unsubscribe(once)
        callback(1)

    def round_trip(value):
        callback.subscribe(once)
        return callback(value)

    callback.subscribe(echo)
    bounded(no_leak, round_trip, "value")


def test_proxy_methods_do_not_leak(no_leak):
    argument = object()
    no_leak(lambda value: ThreadProxy(True, echo, value, key=value).result, argument, calls=500)
    no_leak(lambda value: ThreadProxy(True, echo, value).get(LIMIT), argument, calls=500)

    def fail(value):
        raise LookupError(value)

    no_leak(lambda value: ThreadProxy(True, fail, value).result, argument, raises=LookupError, calls=500)
    done = ThreadProxy(True, echo, argument)
    bounded(lambda: done.result)
    no_leak(done.get, 0.0)
    no_leak(lambda: done.ready)
    failed = ThreadProxy(True, fail, argument)
    with pytest.raises(LookupError):
        bounded(lambda: failed.result)
    no_leak(failed.start, raises=ValueError)  # a failed proxy keeps its thread
    waiting = ThreadProxy(False, echo)
    no_leak(waiting.get, 0.0, raises=ValueError)
    no_leak(lambda: waiting.result, raises=ValueError)
    gate = Gate()
    slow = ThreadProxy(True, gate)
    no_leak(slow.get, 0.0, raises=TimeoutError)
    gate.opened.set()
    bounded(lambda: slow.result)


def test_observer_methods_do_not_leak(no_leak, tmp_path, monkeypatch):
    monkeypatch.setattr(sys, "unraisablehook", lambda report: None)
    observer = FileSystemObserver(str(tmp_path))
    no_leak(observer.on_any_event, "event")
    no_leak(observer.reset)
    no_leak(lambda: observer.changed)
    bounded(observer.close)
    no_leak(observer.close)

    def open_and_close(path):
        FileSystemObserver(path).close()

    no_leak(open_and_close, str(tmp_path), calls=300)
    no_leak(FileSystemObserver, b"bytes", raises=TypeError)


@pytest.mark.parametrize("subscriber", ["callback", "callback.__call__"])
@pytest.mark.parametrize("stack_size", [512 * 1024, 1024 * 1024], ids=["512 KiB", "1 MiB"])
def test_a_callback_subscribed_to_itself_ends_in_recursion_error(stack_size, subscriber):
    # As the same class written in Python does, also on small thread stacks;
    # its bound method recurses through module functions alone.
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(f"""
        import threading, zoru_doziv
        callback = zoru_doziv.Callback()
        callback.subscribe({subscriber})
        def run():
            try:
                callback()
            except RecursionError:
                print("RecursionError")
        threading.stack_size({stack_size})
        thread = threading.Thread(target=run)
        thread.start()
        thread.join()
    """)], capture_output=True, text=True, timeout=120)
    assert (result.returncode, result.stdout.strip()) == (0, "RecursionError"), result.stderr


def test_a_failure_to_store_the_result_is_kept_with_the_line_of_the_store():
    class RefusesResults(ThreadProxy):
        def __setattr__(self, name, value):
            if name == "_ThreadProxy__result" and value == "done":
                raise PermissionError("no results")
            super().__setattr__(name, value)

    def worker_line(callable_):
        proxy = RefusesResults(True, callable_)
        with pytest.raises(Exception) as caught:
            bounded(lambda: proxy.result)
        tb = caught.value.__traceback__
        while tb.tb_frame.f_code.co_name != "zoru_doziv.ThreadProxy.__call_at_backstage":
            tb = tb.tb_next
        return type(caught.value), tb.tb_lineno

    def fails():
        raise LookupError("in the callable")

    store_error, store_line = worker_line(lambda: "done")
    call_error, call_line = worker_line(fails)
    # The store is a step of its own, after the call of the stored callable.
    assert (store_error, call_error) == (PermissionError, LookupError) and store_line > call_line


def inotify_instances():
    fds = pathlib.Path("/proc/self/fd")
    return sum(1 for fd in fds.iterdir() if os.path.realpath(fd) == "anon_inode:inotify") if fds.is_dir() else 0


def test_a_dropped_observer_is_finalised_and_releases_its_watch(tmp_path):
    before = inotify_instances()
    for _ in range(20):
        observer = FileSystemObserver(str(tmp_path))
        package_observer = observer._FileSystemObserver__observer
        alive = weakref.ref(observer)
        del observer
        assert alive() is None
        assert not package_observer.is_alive()
    assert inotify_instances() == before


def test_a_subclass_still_gets_every_event_through_the_package(tmp_path):
    seen = []

    class Recording(FileSystemObserver):
        def on_created(self, event):
            seen.append(os.path.basename(event.src_path))

    observer = Recording(str(tmp_path))
    try:
        (tmp_path / "made").write_text("x")
        deadline = time.monotonic() + 10
        while not (observer.changed and seen) and time.monotonic() < deadline:
            time.sleep(0.02)
        assert observer.changed and "made" in seen
    finally:
        observer.close()
