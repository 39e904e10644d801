"""Throughput from 1, 2 and 4 threads: Callback dispatch and CIDict lookups.

Meant for a free-threaded interpreter with the lock off (PYTHON_GIL=0), where
threads can run the module's code at the same time; with the interpreter lock
the ratios stay near or below 1. Each figure is the total throughput of N
threads (calls per second, all threads together) divided by that of one
thread in the same process; N threads can at most reach the number of cores.
The pure-Python rows show how far the interpreter itself scales the same work.

On a machine whose cores are busy with other work the throughput cannot grow,
so each row also gives the processor time per call with N threads against one
thread (each thread's own time.thread_time): near 1 means that the threads do
not slow each other down (no lock waits, no fighting over shared memory), so
the work would scale with free cores."""
import os
import sys
import threading
import time

import zoru_doziv
from bench_concurrency import PurePythonCallback
from harness import print_table

THREAD_COUNTS = (1, 2, 4)
CALLS = 20_000  # per thread and round
ROUNDS = 5


def timed_run(threads, make_work):
    """(wall seconds, processor seconds of all threads) for `threads` threads to
    each run their work once, started together."""
    works = [make_work(i) for i in range(threads)]
    start_line = threading.Barrier(threads + 1)
    done = []
    processor = []

    def runner(work):
        start_line.wait()
        began = time.thread_time()
        work()
        processor.append(time.thread_time() - began)
        done.append(time.perf_counter())

    workers = [threading.Thread(target=runner, args=(work,)) for work in works]
    for worker in workers:
        worker.start()
    start_line.wait()
    began = time.perf_counter()
    for worker in workers:
        worker.join()
    return max(done) - began, sum(processor)


def scaling(label, make_work, rows):
    """Best time per call on one thread; throughput ratios of 2 and 4 threads,
    and their processor time per call against one thread's."""
    wall = {n: float("inf") for n in THREAD_COUNTS}
    cpu = {n: float("inf") for n in THREAD_COUNTS}
    for _ in range(ROUNDS):
        for n in THREAD_COUNTS:
            seconds, processor_seconds = timed_run(n, make_work)
            wall[n] = min(wall[n], seconds)
            cpu[n] = min(cpu[n], processor_seconds / n)
    single = CALLS / wall[1]
    ratios = {f"{n} threads": (n * CALLS / wall[n]) / single for n in THREAD_COUNTS if n > 1}
    ratios.update({f"cpu/call {n}": cpu[n] / cpu[1] for n in THREAD_COUNTS if n > 1})
    rows.append((label, wall[1] / CALLS, ratios))


def dispatch_work(make_callback, shared=None):
    def make(_):
        callback = shared if shared is not None else shared_callback(make_callback)

        def work():
            for i in range(CALLS):
                callback(i)
        return work
    return make


def shared_callback(cls):
    """A Callback with two built-in subscribers."""
    callback = cls()
    callback.subscribe(abs)
    callback.subscribe(bool)
    return callback


KEYS = [f"Column{i}" for i in range(64)]


def cidict_work(make_dict, shared=None):
    def make(_):
        mapping = shared if shared is not None else make_dict()
        keys = KEYS

        def work():
            for i in range(CALLS):
                mapping[keys[i & 63]]
        return work
    return make


class LoweringDict(dict):
    """The pure-Python counterpart: keys lowered on every lookup."""

    def __getitem__(self, key):
        return super().__getitem__(key.lower())


def filled(cls):
    mapping = cls()
    for i, key in enumerate(KEYS):
        dict.__setitem__(mapping, key.lower(), i)
    return mapping


def main():
    gil = sys._is_gil_enabled() if hasattr(sys, "_is_gil_enabled") else True
    print(f"\ninterpreter lock {'on' if gil else 'off'}, {os.cpu_count()} cores; "
          f"ratio = total throughput of N threads / throughput of 1 thread")
    rows = []
    scaling("Callback dispatch, own Callback per thread", dispatch_work(zoru_doziv.Callback), rows)
    scaling("  pure Python, own per thread", dispatch_work(PurePythonCallback), rows)
    # The guard is held for a whole dispatch, so one shared Callback serialises
    # its dispatches by design.
    scaling("Callback dispatch, one shared Callback",
            dispatch_work(None, shared_callback(zoru_doziv.Callback)), rows)
    scaling("  pure Python, one shared",
            dispatch_work(None, shared_callback(PurePythonCallback)), rows)
    scaling("CIDict lookups, one shared CIDict", cidict_work(None, filled(zoru_doziv.CIDict)), rows)
    scaling("  pure Python, one shared", cidict_work(None, filled(LoweringDict)), rows)
    scaling("CIDict lookups, own CIDict per thread", cidict_work(lambda: filled(zoru_doziv.CIDict)), rows)
    scaling("  pure Python, own per thread", cidict_work(lambda: filled(LoweringDict)), rows)
    print_table("Scaling over threads (time per call on 1 thread; N threads: throughput against 1 thread, "
                "above 1 is faster; cpu/call N: processor time per call against 1 thread, 1 is no extra cost)",
                rows)


if __name__ == "__main__":
    main()
