"""CIDict, StrState and Progress against pure-Python classes with the same
behaviour, and CIDict against a plain dict whose keys the caller lowers."""
import random
import string

from harness import compare as compare_once, print_table

import zoru_doziv
from zoru_doziv import CIDict, Progress, StrState


# ---- pure-Python baselines ------------------------------------------------------

class PyCIDict(dict):
    def __init__(self, **kwargs):
        super(PyCIDict, self).__init__()
        for key, value in kwargs.items():
            self[key] = value

    @staticmethod
    def key_converter(key):
        if isinstance(key, (str, bytes)):
            return key.lower()
        return key

    def __setitem__(self, key, value):
        super(PyCIDict, self).__setitem__(PyCIDict.key_converter(key), value)

    def __getitem__(self, item):
        return super(PyCIDict, self).__getitem__(PyCIDict.key_converter(item))

    def __delitem__(self, key):
        super(PyCIDict, self).__delitem__(PyCIDict.key_converter(key))

    def update(self, __m, **kwargs):
        if __m:
            for key, value in __m.items():
                self[key] = value
        for key, value in kwargs.items():
            self[key] = value

    def get(self, __key, default=None):
        key = PyCIDict.key_converter(__key)
        if key in self.keys():
            return super(PyCIDict, self).__getitem__(key)
        return default

    def __contains__(self, item):
        return super(PyCIDict, self).__contains__(PyCIDict.key_converter(item))


class PyStrState:
    __states__ = []
    __strict__ = True

    def __init__(self, value):
        if isinstance(value, str):
            assert value in self.__states__
            self.__value = value
        else:
            assert isinstance(value, PyStrState)
            self.__value = value.__value

    def __eq__(self, other):
        if isinstance(other, str):
            if self.__strict__:
                assert other in self.__states__
            return self.__value == other
        assert isinstance(other, PyStrState)
        return self.__value == other.__value

    def __int__(self):
        return self.__states__.index(self.__value)

    def __lt__(self, other):
        if isinstance(other, PyStrState):
            return int(self) < int(other)
        assert isinstance(other, str)
        return int(self) < self.__states__.index(other)


class PyProgress:
    def __init__(self):
        self.progresses = []
        self.subtotals = []
        self.names = []

    def get_progress(self, level):
        if len(self.progresses) <= level:
            return 0
        return self.progresses[level]

    def get_subtotal(self, level):
        if len(self.subtotals) <= level:
            return 0
        return self.subtotals[level]

    def get_percentage(self, level, quantize=None):
        subtotal = self.get_subtotal(level)
        if subtotal == 0:
            return 0
        percentage = self.get_progress(level) / subtotal * 100
        if quantize is not None:
            percentage = round(percentage, quantize) if quantize > 0 else round(percentage)
        return percentage

    @property
    def percentage(self):
        return self.get_percentage(0)


STATES = ["created", "queued", "running", "paused", "finished", "failed"]


class Job(StrState):
    __states__ = STATES


class PyJob(PyStrState):
    __states__ = STATES


class OverridingSet(CIDict):
    def __setitem__(self, key, value):
        super().__setitem__(key, value)


class PyOverridingSet(PyCIDict):
    def __setitem__(self, key, value):
        super().__setitem__(key, value)


def compare(label, ours, baselines, rows, runs=3):
    """compare() run `runs` times; keeps the row with the median first ratio,
    since other work on a shared machine shifts single runs."""
    trial = []
    for _ in range(runs):
        compare_once(label, ours, baselines, trial)
    trial.sort(key=lambda row: next(iter(row[2].values())))
    rows.append(trial[len(trial) // 2])


# ---- workloads ---------------------------------------------------------------------

def mixed_case_keys(count=1000, seed=7):
    rng = random.Random(seed)
    keys = []
    while len(keys) < count:
        word = "".join(rng.choice(string.ascii_letters) for _ in range(rng.randint(4, 14)))
        if word.lower() not in {k.lower() for k in keys[-50:]}:
            keys.append(word)
    return keys


def dict_rows(rows, label, cls, baseline_cls, keys):
    lowered = [k.lower() for k in keys]
    mapping = dict.fromkeys(keys, 1)
    ours, theirs, plain = cls(), baseline_cls(), {}
    for target in (ours, theirs):
        target.update(mapping)
    plain.update(dict.fromkeys(lowered, 1))
    n = len(keys)

    def assign(d):
        def run():
            for k in keys:
                d[k] = 1
        return run

    def assign_plain():
        for k in keys:
            plain[k.lower()] = 1

    def lookup(d):
        def run():
            for k in keys:
                d[k]
        return run

    def lookup_plain():
        for k in keys:
            plain[k.lower()]

    def get(d):
        def run():
            for k in keys:
                d.get(k)
        return run

    def get_plain():
        for k in keys:
            plain.get(k.lower())

    def contains(d):
        def run():
            for k in keys:
                k in d
        return run

    def contains_plain():
        for k in keys:
            k.lower() in plain

    def update(d):
        return lambda: d.update(mapping)

    def update_plain():
        plain.update({k.lower(): v for k, v in mapping.items()})

    for name, make, plain_run in [("item assignment", assign, assign_plain), ("lookup d[k]", lookup, lookup_plain),
                                  ("get", get, get_plain), ("`in`", contains, contains_plain),
                                  ("update(mapping)", update, update_plain)]:
        compare(f"{label}: {name} x{n}", make(ours),
                {"pure Python": make(theirs), "dict, caller lowers": plain_run}, rows)


def state_rows(rows):
    ours, theirs = Job("running"), PyJob("running")
    our_other, their_other = Job("paused"), PyJob("paused")
    compare("StrState == registered str", lambda: ours == "running", {"pure Python": lambda: theirs == "running"}, rows)
    compare("StrState == instance", lambda: ours == our_other, {"pure Python": lambda: theirs == their_other}, rows)
    compare("StrState < instance", lambda: ours < our_other, {"pure Python": lambda: theirs < their_other}, rows)
    compare("StrState < str", lambda: ours < "paused", {"pure Python": lambda: theirs < "paused"}, rows)
    compare("StrState(str)", lambda: Job("queued"), {"pure Python": lambda: PyJob("queued")}, rows)


def progress_rows(rows):
    ours, theirs = Progress(), PyProgress()
    for p in (ours, theirs):
        p.progresses, p.subtotals = [3, 7, 1], [4, 25, 8]
    compare("Progress.get_percentage(1)", lambda: ours.get_percentage(1),
            {"pure Python": lambda: theirs.get_percentage(1)}, rows)
    compare("Progress.get_percentage(2, 0)", lambda: ours.get_percentage(2, 0),
            {"pure Python": lambda: theirs.get_percentage(2, 0)}, rows)
    compare("Progress.percentage", lambda: ours.percentage, {"pure Python": lambda: theirs.percentage}, rows)


def main():
    keys = mixed_case_keys()
    rows = []
    dict_rows(rows, "CIDict", CIDict, PyCIDict, keys)
    print_table("CIDict on 1,000 mixed-case keys (ratio > 1: the module is faster)", rows)

    rows = []
    dict_rows(rows, "overriding subclass", OverridingSet, PyOverridingSet, keys)
    print_table("CIDict subclass overriding __setitem__", rows)

    rows = []
    saved = zoru_doziv.CIDict

    class Rebound(dict):
        key_converter = staticmethod(PyCIDict.key_converter)

    class ReboundUser(CIDict, Rebound):
        pass

    class PyReboundUser(PyCIDict, Rebound):
        pass

    zoru_doziv.CIDict = Rebound
    try:
        dict_rows(rows, "rebound CIDict", ReboundUser, PyReboundUser, keys)
    finally:
        zoru_doziv.CIDict = saved
    print_table("Module-level CIDict rebound to another class", rows)

    rows = []
    state_rows(rows)
    progress_rows(rows)
    print_table("StrState and Progress", rows)


if __name__ == "__main__":
    main()
