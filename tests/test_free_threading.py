"""Many threads on shared objects at once.

On a free-threaded interpreter with the lock off (PYTHON_GIL=0) the threads
run truly in parallel; with the interpreter lock they interleave. Either way
the calls must give what the same calls give one after another wherever the
operations commute, and nothing may crash or hang. Every test is bounded:
its threads must finish within LIMIT seconds."""
import os
import subprocess
import sys
import sysconfig
import threading
import time

import pytest

import zoru_doziv as z

THREADS = 8
LIMIT = 60.0  # seconds before the threads of a test count as hung
FREE_THREADED = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))


def run_together(work, threads=THREADS):
    """Runs work(index) on `threads` threads released at the same moment and
    returns their results in index order; re-raises the first failure."""
    start_line = threading.Barrier(threads)
    results = [None] * threads
    failures = []

    def runner(index):
        try:
            start_line.wait(LIMIT)
            results[index] = work(index)
        except BaseException as error:  # noqa: B036 - reported below, whatever it is
            failures.append(error)

    workers = [threading.Thread(target=runner, args=(i,), daemon=True) for i in range(threads)]
    for worker in workers:
        worker.start()
    deadline = time.monotonic() + LIMIT
    for worker in workers:
        worker.join(max(0.0, deadline - time.monotonic()))
    assert not any(worker.is_alive() for worker in workers), "threads still running after the limit"
    if failures:
        raise failures[0]
    return results


class Churn:
    """Runs `step()` over and over on a background thread while the block runs."""

    def __init__(self, step):
        self.step = step
        self.stop = threading.Event()
        self.failures = []
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        try:
            while not self.stop.is_set():
                self.step()
        except BaseException as error:  # noqa: B036 - reported on exit
            self.failures.append(error)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join(LIMIT)
        assert not self.thread.is_alive(), "the churning thread did not stop"
        assert self.failures == []


def fresh_int(value):
    """An int equal to `value` but a new object, so the one it replaces can be freed."""
    return int(str(value))


# ---- the interpreter lock -----------------------------------------------------------

@pytest.mark.skipif(not FREE_THREADED, reason="only a free-threaded interpreter can run without the lock")
def test_import_leaves_the_interpreter_lock_off():
    env = {key: value for key, value in os.environ.items() if key != "PYTHON_GIL"}
    result = subprocess.run(
        [sys.executable, "-W", "error", "-c", "import sys, zoru_doziv; print(sys._is_gil_enabled())"],
        capture_output=True, text=True, env=env, timeout=120)
    assert result.returncode == 0, result.stderr
    assert (result.stdout.strip(), result.stderr) == ("False", "")


# ---- function objects --------------------------------------------------------------

def test_calls_and_getters_while_fields_are_replaced():
    """Callers rely on __defaults__ while another thread assigns equivalent
    tuples, names and docs; every read sees one of the assigned objects whole."""
    func = z.get_middle_value
    saved = (func.__defaults__, func.__name__, func.__qualname__, func.__doc__, func.__annotations__)
    saved_annotate = func.__annotate__ if sys.version_info >= (3, 14) else None
    defaults = [(False,), (0,)]
    names = ["get_middle_value", "other_name"]
    annotations = dict(saved[4])
    values = [fresh_int(v) for v in (5, 1, 4, 2, 3)]

    def replace_fields(round_=[0]):
        round_[0] += 1
        index = round_[0] % 2
        func.__defaults__ = defaults[index]
        func.__name__ = names[index]
        func.__qualname__ = names[index]
        func.__doc__ = names[index]
        func.__annotations__ = dict(annotations)

    def call_and_read(_):
        for _ in range(2000):
            assert func(values) == 3
            assert func.__defaults__ in defaults
            assert func.__name__ in names and func.__qualname__ in names and func.__doc__ in names
            assert repr(func).split()[1] in names
            assert func.__annotations__ == annotations
            with pytest.raises(TypeError) as excinfo:
                func()
            assert str(excinfo.value).split("(")[0] in names
        return True

    try:
        with Churn(replace_fields):
            assert run_together(call_and_read, threads=4) == [True] * 4
    finally:
        (func.__defaults__, func.__name__, func.__qualname__, func.__doc__, func.__annotations__) = saved
        if sys.version_info >= (3, 14):
            func.__annotate__ = saved_annotate  # assigning __annotations__ replaced it
    assert values == [5, 1, 4, 2, 3]


def test_traceback_entries_of_many_threads_at_once():
    """Failures on many threads at once each get their own entry."""
    def fail(index):
        entries = []
        for round_ in range(300):
            try:
                z.hex_to_bytes("zz" * (index + 1), None)
            except ValueError as error:
                entries.append([(frame.name, frame.lineno) for frame in
                                __import__("traceback").extract_tb(error.__traceback__)
                                if frame.filename == "rozed"])
        return entries

    results = run_together(fail)
    first = results[0][0]
    assert first and first[0][0] == "zoru_doziv.hex_to_bytes"
    assert all(entries == [first] * 300 for entries in results)


# ---- Callback ----------------------------------------------------------------------

def test_shared_callback_dispatches_while_others_subscribe_and_unsubscribe():
    callback = z.Callback()
    counts = [0] * 3
    count_lock = threading.Lock()

    def make_fixed(index):
        def fixed(*args, **kwargs):
            with count_lock:
                counts[index] += 1
            return args, kwargs
        return fixed

    fixed = [make_fixed(i) for i in range(3)]
    for handler in fixed:
        callback.subscribe(handler)
    rounds = 400

    def work(index):
        own = lambda *args, **kwargs: index  # noqa: E731 - each thread its own subscriber
        for round_ in range(rounds):
            if index % 2:
                callback.subscribe(own)
                callback.unsubscribe(own)
            results = callback(index, round_, key=index)
            for handler in fixed:
                assert results[handler] == ((index, round_), {"key": index})
        return True

    assert run_together(work) == [True] * THREADS
    # Each dispatch called each fixed subscriber exactly once: the same counts
    # as the dispatches made one after another.
    assert counts == [THREADS * rounds] * 3
    assert callback._callback_list == fixed
    assert not callback._callback_list_guard.locked()


# ---- CIDict ------------------------------------------------------------------------

def test_one_cidict_shared_by_writers_and_readers():
    shared = z.CIDict()
    for i in range(50):
        shared[f"Common{i}"] = i
    rounds = 300

    def work(index):
        for round_ in range(rounds):
            key = f"T{index}Key{round_}"
            shared[key.upper()] = round_
            assert shared[key.lower()] == round_
            assert key.swapcase() in shared
            assert shared.get(key.title()) == round_
            assert shared.setdefault(key, -1) == round_
            common = round_ % 50
            assert shared[f"COMMON{common}"] == common and shared.get(f"common{common}") == common
            if round_ % 3 == 0:
                assert shared.pop(key) == round_
                assert key not in shared
        return True

    assert run_together(work) == [True] * THREADS
    # The same calls one after another leave exactly these keys.
    expected = {f"common{i}": i for i in range(50)}
    for index in range(THREADS):
        for round_ in range(rounds):
            if round_ % 3:
                expected[f"t{index}key{round_}"] = round_
    assert dict(shared) == expected


def test_cidict_lookups_through_the_lowered_key_memo_from_many_threads():
    """More distinct key objects than the memo holds, looked up at once: every
    lookup finds the value stored under the lowered key."""
    shared = z.CIDict()
    keys = [f"Key{i}Name" for i in range(5000)]
    for i, key in enumerate(keys):
        shared[key] = i

    def work(index):
        found = 0
        for round_ in range(3):
            for i in range(index % 2, len(keys), 2):
                assert shared[keys[i]] == i
                found += 1
        return found

    assert sum(run_together(work)) == 3 * THREADS * len(keys) // 2


# ---- ThreadProxy -------------------------------------------------------------------

@pytest.mark.parametrize("fails", [False, True], ids=["value", "exception"])
def test_proxy_readers_on_many_threads_share_one_outcome(fails):
    release = threading.Event()
    outcome = ValueError("shared") if fails else object()

    def slow():
        assert release.wait(LIMIT)
        if fails:
            raise outcome
        return outcome

    proxies = [z.ThreadProxy(True, slow) for _ in range(4)]

    def read(index):
        seen = []
        for proxy in proxies:
            for _ in range(20):
                try:
                    seen.append(proxy.result if index % 2 else proxy.get(LIMIT))
                except ValueError as error:
                    seen.append(error)
            assert proxy.ready
        return seen

    timer = threading.Timer(0.05, release.set)
    timer.start()
    try:
        results = run_together(read)
    finally:
        release.set()
        timer.cancel()
    assert all(value is outcome for seen in results for value in seen)


# ---- sheets ------------------------------------------------------------------------

GRID = [["Name", "City", "Age"], ["Ann", "Oslo", 31], ["Bob", "Rome", 42], ["Cid", "Lima", 27]]


@pytest.mark.filterwarnings("ignore::DeprecationWarning")  # openpyxl's, for the sheet-name calls
def test_sheet_reads_from_many_threads(make_xlsx, make_xls):
    xlsx_path = make_xlsx({"People": GRID, "Data": [["k", "v"], ["x", 1]]})
    xls_path = make_xls({"People": GRID})
    books = [z.ExcelBook(xlsx_path), z.ExcelBook(xls_path)]
    sheets = [book.get_sheet("People") for book in books]

    def read_all():
        cells = [[[sheet.get_cell_value(r, c) for c in range(3)] for r in range(4)] for sheet in sheets]
        return (cells, [sheet.dump_content() for sheet in sheets],
                [(sheet.row_count, sheet.column_count) for sheet in sheets],
                [book.sheet_names for book in books],
                z.load_a_list_of_dict_from_xlsx(xlsx_path),
                z.load_a_dict_of_dict_from_xlsx(xlsx_path, key="Name"))

    sequential = read_all()

    def work(_):
        return [read_all() for _ in range(5)]

    for results in run_together(work, threads=4):
        assert results == [sequential] * 5


# ---- helpers on shared lists ---------------------------------------------------------

def test_helpers_on_lists_whose_items_other_threads_replace():
    """Another thread keeps replacing items by equal new objects (the old ones
    are freed): every helper gives what it gives on the unchanged list."""
    sorted_values = [fresh_int(10**6 + i) for i in range(1000)]
    byte_values = [fresh_int(v) for v in range(256)] * 4
    flags = [float(i % 3) for i in range(200)]
    char_map = {"/": "-", ":": "."}
    progress = z.Progress()
    progress.progresses.extend([fresh_int(10**6), fresh_int(7)])
    progress.subtotals.extend([fresh_int(4 * 10**6), fresh_int(14)])
    progress.names.extend(["top", "inner"])

    def results():
        return (
            [z.binary_search(sorted_values, 10**6 + i) for i in range(0, 1000, 37)],
            z.get_middle_value(sorted_values),
            z.bytes_to_hex(byte_values, " "),
            z.bool_list_2_int(flags),
            z.get_the_best_value(0.0, 2 * 10**6, sorted_values),
            z.make_filename_valid("a/b:c", char_map),
            (progress.percentage, progress.get_percentage(1, 2), progress.get_name(1)),
        )

    expected = results()

    def replace_items(position=[0]):
        position[0] = (position[0] + 1) % 1000
        i = position[0]
        sorted_values[i] = fresh_int(sorted_values[i])
        byte_values[i] = fresh_int(byte_values[i])
        flags[i % 200] = float(flags[i % 200])
        char_map["/"] = "".join(["-"])
        progress.progresses[i % 2] = fresh_int(progress.progresses[i % 2])

    def work(_):
        for _ in range(40):
            assert results() == expected
        return True

    with Churn(replace_items):
        assert run_together(work, threads=4) == [True] * 4


def test_byte_reads_see_one_state_of_a_changing_bytearray():
    """A bytearray switched between two contents (and lengths) is read whole:
    each result is the hex of one of them."""
    states = [bytes(range(200)), bytes(range(255, 155, -1))]
    shared = bytearray(states[0])
    answers = {z.bytes_to_hex(state, ":") for state in states}

    def switch(round_=[0]):
        round_[0] += 1
        shared[:] = states[round_[0] % 2]

    def work(_):
        return {z.bytes_to_hex(shared, ":") for _ in range(2000)}

    with Churn(switch):
        seen = set().union(*run_together(work, threads=4))
    assert seen <= answers


def test_in_place_median_and_sort_of_a_shared_list():
    """Threads sorting the same list in place at once. While one thread sorts,
    the list looks empty to the others (the interpreter's own rule for a list
    being sorted): a median read then is None (no values) or an IndexError
    (the list emptied between its length and its middle item), as for the
    same steps written in Python. Never another value, and the list ends sorted."""
    values = [fresh_int(v) for v in range(1001, 0, -1)]

    def median():
        try:
            return z.get_middle_value(values, True)
        except IndexError:
            return IndexError

    def work(_):
        return [median() for _ in range(50)]

    results = run_together(work, threads=4)
    assert {found for medians in results for found in medians} <= {501, None, IndexError}
    assert values == list(range(1, 1002))
