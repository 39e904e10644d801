"""CIDict, StrState and Progress."""
import copy
import enum
import pickle
import re
import subprocess
import sys
import textwrap
import traceback
import typing
import warnings
from decimal import Decimal
from fractions import Fraction

import pytest
from hypothesis import given, settings, strategies as st

import zoru_doziv
from conftest import last_entry, run_python
from zoru_doziv import CIDict, Progress, StrState

PROTOCOLS = range(pickle.HIGHEST_PROTOCOL + 1)


# ---- CIDict: key conversion -------------------------------------------------

class ShoutingStr(str):
    def lower(self):
        return "shout:" + str.lower(self)


class ShoutingBytes(bytes):
    def lower(self):
        return b"shout:" + bytes.lower(self)


class PlainStr(str):
    pass


class PosingAsStr:
    """Not a str, but isinstance(obj, str) says it is."""
    __class__ = str

    def __hash__(self):
        return 1

    def lower(self):
        return "posed"


@pytest.mark.parametrize("key, expected", [
    ("AbC", "abc"),
    ("abc", "abc"),
    ("", ""),
    ("ÄÖÜ Straße", "äöü straße"),
    ("STRASSE", "strasse"),
    ("\u0130", "i\u0307"),           # lower() only, even where it changes the length
    (b"AbC", b"abc"),
    (PlainStr("MiXeD"), "mixed"),
    (ShoutingStr("ABC"), "shout:abc"),
    (ShoutingBytes(b"ABC"), b"shout:abc"),
    pytest.param(PosingAsStr(), "posed", id="posing-as-str"),
])
def test_key_converter_lowers_text_through_its_own_lower(key, expected):
    converted = CIDict.key_converter(key)
    assert converted == expected and type(converted) is type(expected)
    assert CIDict().key_converter(key) == expected


@pytest.mark.parametrize("key", [5, None, 2.5, ("A",), frozenset({"A"}), bytearray(b"AB")])
def test_key_converter_returns_other_keys_themselves(key):
    assert CIDict.key_converter(key) is key


def test_key_converter_result_is_a_new_str_like_lower():
    key = "".join(["ab", "c"])
    assert CIDict.key_converter(key) is not key


def test_key_lower_errors_propagate_with_both_entries():
    class Broken(str):
        def lower(self):
            raise LookupError("no lower")

    d = CIDict()
    with pytest.raises(LookupError, match="no lower") as excinfo:
        d[Broken("x")] = 1
    names = [entry.name for entry in traceback.extract_tb(excinfo.value.__traceback__)]
    assert names[-3:-1] == ["zoru_doziv.CIDict.__setitem__", "zoru_doziv.CIDict.key_converter"]
    assert d == {}


def test_many_fresh_and_repeated_keys_convert_consistently():
    d = CIDict()
    for i in range(6000):
        fresh = "".join(["Key", str(i), "X" * (i % 80)])  # a new object each time, some long
        d[fresh] = i
        assert d[fresh.swapcase()] == i and d.get(fresh) == i
    keys = [f"kEY{i}" + "x" * (i % 80) for i in range(3000)]
    for _ in range(2):
        assert [d[k] for k in keys] == list(range(3000))
        assert all(k.upper() in d for k in keys)
    assert list(d)[:3] == ["key0", "key1x", "key2xx"] and len(d) == 6000


# ---- CIDict: against a plain dict of lower-cased keys ------------------------

KEYS = ["Name", "NAME", "name", "ÉtÉ", "été", b"Raw", b"RAW", 1, 1.0, ("T",), None, "ß", "SS"]


def lowered(key):
    return key.lower() if isinstance(key, (str, bytes)) else key


def apply(target, op, key, value, lower):
    """One operation on a CIDict (lower=identity) or on the plain model dict."""
    k = lower(key)
    try:
        if op == "set":
            target[k] = value
            return None
        if op == "get_item":
            return target[k]
        if op == "del":
            del target[k]
            return None
        if op == "get":
            return target.get(k)
        if op == "get_default":
            return target.get(k, value)
        if op == "setdefault":
            return target.setdefault(k, value)
        if op == "pop":
            return target.pop(k)
        if op == "in":
            return k in target
        if op == "update":
            target.update({k: value}, **{lower("Kw"): value})
            return None
    except KeyError as error:
        return ("KeyError", error.args)
    raise AssertionError(op)


OPS = ["set", "get_item", "del", "get", "get_default", "setdefault", "pop", "in", "update"]


@settings(max_examples=150, deadline=None)
@given(st.lists(st.tuples(st.sampled_from(OPS), st.sampled_from(KEYS), st.integers(0, 3)), max_size=30))
def test_every_override_matches_a_dict_of_lowered_keys(steps):
    d, model = CIDict(), {}
    for op, key, value in steps:
        ours = apply(d, op, key, value, lambda k: k)
        assert ours == apply(model, op, key, value, lowered), (op, key)
        assert list(d.items()) == list(model.items())
    assert type(d.copy()) is dict and d.copy() == model and d == model


def test_edge_cases_of_the_dictionary():
    d = CIDict(Name=1)
    assert d["NAME"] == 1 and list(d) == ["name"] and "NAME" in CIDict(name=0)
    d["A"] = 1
    d["a"] = 2
    assert list(d.items()) == [("name", 1), ("a", 2)]
    d["n"] = None
    assert d.get("N") is None and d.get("absent") is None
    marker = object()
    assert d.get("absent", marker) is marker and d.get(5, default=7) == 7
    assert d.setdefault("X") is None and d["x"] is None and d.setdefault("x", 5) is None
    d.update(None, B=2)
    d.update([], C=3)
    d.update({}, **{"D": 4})
    assert {"b": 2, "c": 3, "d": 4}.items() <= d.items()
    e = CIDict()
    e.update({"A": 1}, a=2)
    assert e == {"a": 2}
    e.update(CIDict(Z=1))
    assert e == {"a": 2, "z": 1}
    assert repr(CIDict(AbC=1)) == "{'abc': 1}"


def test_keyword_names_are_not_mangled():
    d = CIDict(A=1)
    assert d.get(**{"__key": "a", "default": 3}) == 1
    assert d.get(**{"__key": "zz", "default": 3}) == 3
    d.update(**{"__m": {"B": 2}})
    assert d == {"a": 1, "b": 2}
    assert d.setdefault(k="C", d=3) == 3 and d.pop(k="c") == 3


@pytest.mark.parametrize("action", [
    lambda d: d["Missing"],
    lambda d: d.__delitem__("Missing"),
    lambda d: d.pop("Missing"),
])
def test_missing_keys_report_the_stored_form(action):
    with pytest.raises(KeyError) as excinfo:
        action(CIDict(Other=1))
    assert excinfo.value.args == ("missing",)


def test_missing_key_traceback_names_the_method():
    with pytest.raises(KeyError) as excinfo:
        CIDict()["X"]
    assert last_entry(excinfo)[:2] == ("rozed", "zoru_doziv.CIDict.__getitem__")


@pytest.mark.parametrize("call, error, message", [
    (lambda: CIDict({"a": 1}), TypeError, r"^__init__\(\) takes exactly 1 positional argument \(2 given\)$"),
    (lambda: CIDict().pop("a", None), TypeError, r"^pop\(\) takes exactly 2 positional arguments \(3 given\)$"),
    (lambda: CIDict().update(), TypeError, r"^update\(\) takes exactly 2 positional arguments \(1 given\)$"),
    (lambda: CIDict().update(a=1), TypeError, r"^update\(\) takes exactly 2 positional arguments \(1 given\)$"),
    (lambda: CIDict().get(), TypeError, r"^get\(\) takes at least 2 positional arguments \(1 given\)$"),
    (lambda: CIDict().get(1, 2, 3), TypeError, r"^get\(\) takes at most 3 positional arguments \(4 given\)$"),
    (lambda: CIDict().setdefault(), TypeError, r"^setdefault\(\) takes at least 2 positional arguments"),
    (lambda: CIDict()[["A"]], TypeError, "unhashable"),
    (lambda: CIDict().update([("a", 1)]), AttributeError, "items"),
    (lambda: CIDict.key_converter(key="A"), TypeError, r"^key_converter\(\) takes no keyword arguments$"),
])
def test_argument_and_type_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()


class PairsWith:
    def __init__(self, *pairs):
        self.pairs = pairs

    def __bool__(self):
        return True

    def items(self):
        return iter(self.pairs)


def unpacking_error(element):
    try:
        key, value = element
    except (TypeError, ValueError) as error:
        return type(error), str(error)
    raise AssertionError(f"{element!r} unpacks")


@pytest.mark.parametrize("bad", [("c",), ("c", 3, 4), [], 5, "abc", {1, 2, 3}])
def test_update_unpacks_pairs_like_the_interpreter_and_keeps_earlier_pairs(bad):
    error, message = unpacking_error(bad)
    d = CIDict()
    with pytest.raises(error) as excinfo:
        d.update(PairsWith(("A", 1), ["B", 2], bad))
    assert str(excinfo.value) == message
    assert d == {"a": 1, "b": 2}


# ---- CIDict: subclasses and the module-level name ----------------------------

class Recording(dict):
    """Sits between CIDict and dict in a subclass's MRO."""

    def __setitem__(self, key, value):
        self.seen = getattr(self, "seen", []) + [key]
        super().__setitem__(key, value)

    def __getitem__(self, key):
        return ("recorded", super().__getitem__(key))


class WithMixin(CIDict, Recording):
    pass


class OverridingSet(CIDict):
    def __setitem__(self, key, value):
        super().__setitem__(key, value * 10)


class OwnConverter(CIDict):
    @staticmethod
    def key_converter(key):
        return "never used"


def test_subclasses_convert_through_the_module_class():
    d = OwnConverter(A=1)
    d["B"] = 2
    assert d == {"a": 1, "b": 2} and d.get("A") == 1
    overriding = OverridingSet(A=1)
    overriding.update({"B": 2}, C=3)
    assert overriding == {"a": 10, "b": 20, "c": 30}
    assert type(pickle.loads(pickle.dumps(overriding))) is OverridingSet


def test_base_methods_are_reached_through_super():
    d = WithMixin(Name=1)
    assert d.seen == ["name"] and d["NAME"] == ("recorded", 1)
    assert d.get("NaMe") == ("recorded", 1)


def test_get_tests_membership_through_keys():
    class NoKeys(CIDict):
        def keys(self):
            return []

    d = NoKeys(a=1)
    assert d.get("A", "absent") == "absent" and d["A"] == 1


def test_instance_and_slot_subclasses_for_get():
    d = CIDict(A=1)
    d.keys = lambda: ["zz"]
    assert d.get("A", "absent") == "absent"
    with pytest.raises(KeyError, match="zz"):
        d.get("ZZ")   # listed by keys(), then fetched from the dict itself

    class Slotted(CIDict):
        __slots__ = ()

    s = Slotted(A=1)
    assert s.get("a") == 1 and s.get("b", 2) == 2


class UpperConverter(dict):
    key_converter = staticmethod(lambda key: key.upper() if isinstance(key, str) else key)


class Reconverted(CIDict, UpperConverter):
    pass


def test_a_rebound_module_class_is_read_at_call_time(monkeypatch):
    original = CIDict()
    monkeypatch.setattr(zoru_doziv, "CIDict", UpperConverter)
    d = Reconverted()
    d["abc"] = 1
    assert dict(d) == {"ABC": 1} and d["Abc"] == 1 and "abc" in d and d.get("aBC") == 1
    with pytest.raises(TypeError, match="super"):
        original["a"] = 1
    monkeypatch.undo()
    original["A"] = 1
    assert original == {"a": 1}


def test_a_rebound_converter_on_the_module_class_is_used(monkeypatch):
    monkeypatch.setattr(CIDict, "key_converter", staticmethod(lambda key: ("converted", key)))
    d = CIDict(A=1)
    assert d == {("converted", "A"): 1} and "A" in d


# ---- CIDict: layout, pickling, copying -------------------------------------------

def test_class_layout_and_metadata():
    assert CIDict.__bases__ == (dict,) and type(CIDict) is type
    assert CIDict.__module__ == "zoru_doziv" and CIDict.__doc__.startswith("\n\t实现一个大小写不敏感的字典")
    assert CIDict.__doc__.endswith("而是保存其小写版本\n\t")
    assert isinstance(CIDict.__dict__["key_converter"], staticmethod)
    assert CIDict.key_converter.__doc__ == (
        "\n\t\t把用户传入的 key 参数转换为实际保存的形式：转为小写。\n\t\t如果 key 本身并不是字符串（bytes、str），不做任何转换\n\t\t")
    assert [name for name in CIDict.__dict__ if not name.startswith("__") or name in (
        "__init__", "__setitem__", "__getitem__", "__delitem__", "__contains__")] == [
        "__init__", "key_converter", "__setitem__", "__getitem__", "__delitem__", "update", "get",
        "setdefault", "pop", "__contains__"]
    assert CIDict.update.__annotations__ == {"return": None}
    assert CIDict.get.__defaults__ == (None,) and CIDict.setdefault.__defaults__ == (None,)
    assert CIDict.pop.__defaults__ is None and CIDict.get.__qualname__ == "CIDict.get"
    assert CIDict.update.__code__.co_varnames[:3] == ("self", "__m", "kwargs")
    assert CIDict.__init__.__code__.co_flags & 0xF == 3 | 8
    assert all(getattr(CIDict.__dict__[name], "__doc__", None) is None
               for name in ("get", "update", "__init__", "pop"))
    d = CIDict()
    d.extra = 1
    assert vars(d) == {"extra": 1}


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_cidict_pickles_as_a_class_of_the_module(protocol):
    restored = pickle.loads(pickle.dumps(CIDict(A=1, b=2), protocol))
    assert type(restored) is CIDict and restored == {"a": 1, "b": 2}
    restored["B"] = 3
    assert restored == {"a": 1, "b": 3}


def test_cidict_copies():
    d = CIDict(A=[1])
    shallow, deep = copy.copy(d), copy.deepcopy(d)
    assert type(shallow) is CIDict and type(deep) is CIDict
    assert shallow["a"] is d["a"] and deep["a"] == [1] and deep["a"] is not d["a"]


# ---- StrState ---------------------------------------------------------------------

class Job(StrState):
    __states__ = ["idle", "busy", "done"]


class Lenient(Job):
    __strict__ = False


class Shared(StrState):
    """Uses the base class's registry."""


@pytest.fixture
def job_states():
    saved = list(Job.__states__)
    yield Job
    Job.__states__[:] = saved


@pytest.fixture
def base_registry():
    saved = list(StrState.__states__)
    yield StrState.__states__
    StrState.__states__[:] = saved


def test_state_value_type(job_states):
    busy = Job("busy")
    assert Job.all() == ("idle", "busy", "done") and type(Job.all()) is tuple
    assert str(busy) == "busy" and int(busy) == 1 and busy == "busy" and busy != "done"
    assert busy < "done" and busy < Job("done") and not Job("done") < busy
    assert Job("done") > busy
    assert vars(busy) == {"_StrState__value": "busy"}
    copied = Job(busy)
    assert str(copied) == "busy" and copied == busy
    copied.set("done")
    assert int(copied) == 2 and int(busy) == 1
    copied.set(Job("idle"))
    assert str(copied) == "idle"
    assert sorted([Job("done"), Job("idle"), Job("busy")]) == ["idle", "busy", "done"]
    assert StrState.__hash__ is None
    with pytest.raises(TypeError):
        hash(busy)
    with pytest.raises(TypeError):
        busy <= Job("done")


def test_value_is_the_given_object_and_other_instances_are_not_rechecked(job_states):
    value = "".join(["bu", "sy"])
    assert str(Job(value)) is value

    class Other(StrState):
        __states__ = ["elsewhere"]

    assert str(Job(Other("elsewhere"))) == "elsewhere"


@pytest.mark.parametrize("make", [
    lambda: Job("lost"),
    lambda: Job("idle").set("lost"),
    lambda: Job(3),
    lambda: Job(None),
    lambda: Job("idle") == "lost",
    lambda: Job("idle") == 1,
    lambda: Job("idle") == None,  # noqa: E711
    lambda: Job("idle") < 1,
    lambda: Job.add_state("busy"),
    lambda: Job.add_state(None),
])
def test_assertions(job_states, make):
    with pytest.raises(AssertionError) as excinfo:
        make()
    assert excinfo.value.args == ()
    assert Job.__states__ == ["idle", "busy", "done"]


def test_not_strict_compares_unregistered_strings():
    assert (Lenient("idle") == "lost") is False and Lenient("idle") == "idle"


def test_add_state(job_states, base_registry):
    Job.add_state("new")
    assert Job.__states__ == ["idle", "busy", "done", "new"] and int(Job("new")) == 3
    with pytest.raises(TypeError, match=r"^Argument 'value' has incorrect type \(expected str, got bytes\)$"):
        Job.add_state(b"new")
    with pytest.raises(TypeError, match=r"got PlainStr\)$"):
        Job.add_state(PlainStr("x"))
    assert StrState.all() == ()
    Shared.add_state("shared")
    assert StrState.__states__ == ["shared"] and StrState.all() == ("shared",)
    assert Shared("shared") == "shared" and base_registry is Shared.__states__


def list_index_error(value):
    try:
        [].index(value)
    except ValueError as error:
        return str(error)


def test_instance_registry_and_index_errors(job_states):
    busy = Job("busy")
    busy.__states__ = ["busy"]
    assert int(busy) == 0
    busy.__states__ = []
    with pytest.raises(ValueError, match=f"^{re.escape(list_index_error('busy'))}$"):
        int(busy)
    with pytest.raises(ValueError, match=f"^{re.escape(list_index_error('lost'))}$"):
        Lenient("idle") < "lost"


class AnsweringRegistry(list):
    answer = 0

    def index(self, value, *bounds):
        return self.answer


class Answering(StrState):
    __states__ = AnsweringRegistry(["a", "b"])


def outcome(action):
    """(result or repr of the TypeError, warning texts) of action()."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            result = action()
        except TypeError as error:
            result = repr(error)
    return result, [str(w.message) for w in caught]


@pytest.mark.parametrize("answer", [1, True, "one", 2.0])
def test_ordering_converts_positions_as_int_does(answer, monkeypatch):
    monkeypatch.setattr(AnsweringRegistry, "answer", answer)
    a, b = Answering("a"), Answering("b")
    int_result, int_warnings = outcome(lambda: int(a))
    lt_result, lt_warnings = outcome(lambda: a < b)
    if isinstance(int_result, str):
        assert (lt_result, lt_warnings) == (int_result, int_warnings)
    else:
        assert type(int_result) is int and lt_result is False and lt_warnings == int_warnings * 2


@pytest.mark.parametrize("call, message", [
    (lambda: Job(), r"__init__\(\) takes exactly 2 positional arguments \(1 given\)"),
    (lambda: Job("idle").set(), r"set\(\) takes exactly 2 positional arguments \(1 given\)"),
    (lambda: Job.add_state("a", "b"), r"add_state\(\) takes exactly 2 positional arguments \(3 given\)"),
    (lambda: Job("idle").__eq__(), r"__eq__\(\) takes exactly 2 positional arguments \(1 given\)"),
    (lambda: Job.all(1), r"all\(\) takes exactly one argument \(2 given\)"),
])
def test_state_argument_counts(call, message):
    with pytest.raises(TypeError, match=message):
        call()


def test_state_class_layout():
    assert StrState.__bases__ == (object,) and StrState.__doc__ is None
    assert [n for n in StrState.__dict__ if n not in ("__module__", "__qualname__", "__dict__", "__weakref__",
                                                     "__doc__", "__hash__")] == ["__states__", "__strict__", "all", "add_state", "__init__",
                                            "set", "__str__", "__eq__", "__int__", "__lt__"]
    assert StrState.__dict__["__strict__"] is True
    assert isinstance(StrState.__dict__["all"], classmethod)
    assert StrState.all.__annotations__ == {"return": typing.Tuple[str, ...]}
    assert StrState.add_state.__annotations__ == {"value": "str"}
    assert StrState.__init__.__annotations__ == {"value": str} == StrState.set.__annotations__


class Pickled(StrState):
    __states__ = ["a", "b"]


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_state_pickles_and_copies(protocol):
    restored = pickle.loads(pickle.dumps(Pickled("b"), protocol))
    assert type(restored) is Pickled and restored == "b" and int(restored) == 1
    assert copy.copy(Pickled("a")) == "a" and copy.deepcopy(Pickled("b")) == Pickled("b")


def test_assertions_vanish_under_optimisation():
    output = run_python("""
        import zoru_doziv

        class Job(zoru_doziv.StrState):
            __states__ = ['idle', 'busy']

        class Counting(Job):
            reads = []
            @property
            def __strict__(self):
                type(self).reads.append('strict')
                return True

        print(str(Job('lost')), Job('idle') == 'lost', Job('idle') != 'lost')
        Job.add_state('idle'); Job.add_state(None)
        print(Job.__states__)
        for attempt in (lambda: Job(3), lambda: Job('idle') == 3, lambda: Job('idle').set(None),
                        lambda: Job('idle') < 3):
            try:
                attempt()
            except Exception as error:
                print(type(error).__name__)
        c = Counting('idle')
        c == 'anything'
        print(Counting.reads)
    """, "-O")
    assert output.splitlines() == [
        "lost False True",
        "['idle', 'busy', 'idle', None]",
        "AttributeError", "AttributeError", "AttributeError", "ValueError",
        "['strict']",
    ]


def test_assertions_read_the_registry_only_when_enabled():
    code = """
        import zoru_doziv

        class Watched(zoru_doziv.StrState):
            reads = 0
            @property
            def __states__(self):
                type(self).reads += 1
                return ['idle']

        w = Watched('idle')
        w.set('idle')
        w == 'idle'
        print(Watched.reads)
    """
    assert run_python(code).strip() == "3"
    assert run_python(code, "-O").strip() == "0"


# ---- Progress -----------------------------------------------------------------------

def test_new_progress():
    p = Progress()
    assert (p.level, p.progress, p.subtotal, p.name) == (0, 0, 0, "")
    assert p.percentage == 0 and type(p.percentage) is int
    assert p.status is Progress.Status.Running
    assert list(vars(p)) == ["progresses", "subtotals", "names", "status"]
    assert Progress().progresses is not p.progresses


def progress_with(progresses, subtotals, names=()):
    p = Progress()
    p.progresses, p.subtotals, p.names = list(progresses), list(subtotals), list(names)
    return p


@pytest.mark.parametrize("progresses, subtotals, level, quantize, expected", [
    ([3], [4], 0, None, 75.0),
    ([3], [4], 0, 1, 75.0),
    ([3], [4], 0, 0, 75),
    ([1], [3], 0, None, 33.33333333333333),
    ([1], [3], 0, 2, 33.33),
    ([1], [3], 0, -1, 33),
    ([1], [8], 0, 0, 12),          # 12.5: half to even
    ([3], [8], 0, 0, 38),          # 37.5: half to even
    ([5], [8], 0, 0, 62),          # 62.5: half to even
    ([7], [25], 0, None, 28.000000000000004),
    ([5], [0], 0, 3, 0),
    ([], [0.0], 0, 3, 0),
    ([5, 2], [10], 1, None, 0),
    ([1, 1], [10, 4], -1, None, 25.0),
    ([2], [3], 0, True, 66.7),
])
def test_percentages(progresses, subtotals, level, quantize, expected):
    result = progress_with(progresses, subtotals).get_percentage(level, quantize)
    assert result == expected and type(result) is type(expected)


@pytest.mark.parametrize("done, total", [
    (7, 25), (1, 3), (2**53, 3), (2**53 + 1, 3), (10**20 + 1, 3 * 10**20), (-1, 7), (2.5, 4), (1, 0.3),
    (True, 3), (Fraction(1, 3), 1), (Decimal("1.5"), Decimal(7)), (float("inf"), 2), (1, float("nan")),
])
def test_percentage_is_true_division_then_times_100(done, total):
    result = progress_with([done], [total]).percentage
    expected = done / total * 100
    assert type(result) is type(expected)
    assert result == expected or (result != result and expected != expected)


@pytest.mark.parametrize("level, expected", [(10**30, 0), (True, 1), (-2, 1), (-3, 0)])
def test_unusual_levels(level, expected):
    assert progress_with([0, 1, 2], [1, 1, 1]).get_progress(level) == expected


def test_instance_attributes_shadow_the_accessors():
    p = progress_with([1], [4])
    p.get_subtotal = lambda level: 10
    assert p.subtotal == 10 and p.percentage == 10.0
    p.get_percentage = lambda level: "own"
    assert p.percentage == "own"


def test_failing_accessor_keeps_its_traceback_entry():
    with pytest.raises(TypeError) as excinfo:
        progress_with([1], [4]).get_percentage("0")
    names = [entry.name for entry in traceback.extract_tb(excinfo.value.__traceback__)]
    assert names[-2:] == ["zoru_doziv.Progress.get_percentage", "zoru_doziv.Progress.get_subtotal"]
    with pytest.raises(IndexError):
        progress_with([1], [4]).get_progress(-(10**30))


def test_levels_and_defaults():
    p = progress_with([5, 2], [10], ["load", "parse"])
    assert p.level == 2 and p.get_subtotal(1) == 0 and p.get_progress(1) == 2 and p.get_progress(5) == 0
    assert (p.name, p.get_name(1), p.get_name(2), p.get_name(-1)) == ("load", "parse", "", "parse")
    assert p.percentage == 50.0 and p.get_percentage(level=0, quantize=0) == 50
    p.progresses.append(1)
    assert p.level == 3
    assert Progress.level.fget.__annotations__ == {"return": "int"}


@pytest.mark.parametrize("call, error", [
    (lambda p: p.get_progress("0"), TypeError),
    (lambda p: p.get_progress(1.5), TypeError),
    (lambda p: Progress().get_name(-1), IndexError),
    (lambda p: p.get_percentage(0, "2"), TypeError),
    (lambda p: progress_with(["x"], [2]).percentage, TypeError),
    (lambda p: Progress(1), TypeError),
    (lambda p: p.get_name(), TypeError),
    (lambda p: p.get_percentage(0, 1, 2), TypeError),
])
def test_progress_errors(call, error):
    with pytest.raises(error):
        call(progress_with([1, 2, 3], [4, 4, 4]))


def test_progress_argument_messages():
    with pytest.raises(TypeError, match=r"^__init__\(\) takes exactly one argument \(2 given\)$"):
        Progress(1)
    with pytest.raises(TypeError, match=r"^get_percentage\(\) takes at most 3 positional arguments \(4 given\)$"):
        Progress().get_percentage(0, 1, 2)


def test_accessors_are_reached_through_self():
    class Fixed(Progress):
        def get_subtotal(self, level):
            return 8

        def get_progress(self, level):
            return 2

    p = Fixed()
    assert p.subtotal == 8 and p.progress == 2 and p.percentage == 25.0


def test_status_enumeration():
    status = Progress.Status
    assert issubclass(status, enum.Enum) and not issubclass(status, int)
    assert status.__bases__ == (zoru_doziv.Enum,) and type(status) is type(zoru_doziv.Enum)
    assert [(m.name, m.value) for m in status] == [("Running", 0), ("Done", 1), ("Canceled", 2), ("Aborted", 3)]
    assert status.Done != 1 and status(2) is status.Canceled
    assert status.__qualname__ == "Progress.Status" and status.__module__ == "zoru_doziv"
    assert Progress.__dict__["Status"] is status


def test_progress_class_layout():
    assert Progress.__bases__ == (object,) and Progress.__doc__ is None
    assert [n for n in Progress.__dict__ if n not in ("__module__", "__qualname__", "__dict__",
                                                      "__weakref__", "__doc__")] == [
        "Status", "__init__", "level", "get_progress", "progress", "get_subtotal", "subtotal",
        "get_name", "name", "get_percentage", "percentage"]
    for name in ("level", "progress", "subtotal", "name", "percentage"):
        prop = Progress.__dict__[name]
        assert isinstance(prop, property) and prop.fset is None and prop.__doc__ is None
    assert Progress.get_percentage.__annotations__ == {"level": "int", "quantize": typing.Optional[int]}
    assert Progress.get_percentage.__defaults__ == (None,)
    assert Progress.get_name.__annotations__ == {"level": "int"}


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_progress_pickles_and_copies(protocol):
    p = progress_with([1], [4], ["a"])
    p.status = Progress.Status.Done
    restored = pickle.loads(pickle.dumps(p, protocol))
    assert type(restored) is Progress and vars(restored) == vars(p)
    assert restored.status is Progress.Status.Done and restored.percentage == 25.0
    deep = copy.deepcopy(p)
    assert deep.progresses == [1] and deep.progresses is not p.progresses and copy.copy(p).names is p.names


# ---- namespace ------------------------------------------------------------------------

def test_places_in_the_module_namespace():
    names = list(vars(zoru_doziv))
    assert names.index("StrState") < names.index("CIDict") < names.index("Progress")
    assert names.index("Progress") < names.index("__test__")
    assert all(cls.__module__ == "zoru_doziv" for cls in (StrState, CIDict, Progress))


# ---- references ----------------------------------------------------------------------

# A large int: small ints are shared, and their counts move with other code.
LEAK_KEYS = ["MiXed", "lower", "ÄÖ", b"BYTES", 7 * 10**12, ShoutingStr("Sub")]


@pytest.mark.parametrize("key", LEAK_KEYS)
def test_cidict_methods_do_not_leak(no_leak, key):
    d = CIDict(Start=0)
    value = object()
    no_leak(CIDict.key_converter, key)
    no_leak(d.__setitem__, key, value)
    no_leak(d.__getitem__, key)
    no_leak(d.__contains__, key)
    no_leak(d.get, key, value)
    no_leak(d.setdefault, key, value)
    no_leak(d.update, {key: value}, Kw=value)

    def set_and_pop(k):
        d[k] = value
        d.pop(k)

    def set_and_delete(k):
        d[k] = value
        del d[k]

    no_leak(set_and_pop, key)
    no_leak(set_and_delete, key)
    no_leak(CIDict, A=value)
    no_leak(WithMixin(x=1).get, key)


def test_cidict_error_paths_do_not_leak(no_leak):
    d = CIDict()
    no_leak(d.__getitem__, "Missing", raises=KeyError)
    no_leak(d.__delitem__, "Missing", raises=KeyError)
    no_leak(d.pop, "Missing", raises=KeyError)
    no_leak(d.__setitem__, ["A"], 1, raises=TypeError)
    no_leak(d.update, [("a", 1)], raises=AttributeError)
    no_leak(d.update, PairsWith(("a", 1), ("b",)), raises=ValueError)
    no_leak(d.update, PairsWith(("a", 1), 5), raises=TypeError)
    no_leak(d.get, raises=TypeError)
    no_leak(CIDict, {"a": 1}, raises=TypeError)


def test_state_methods_do_not_leak(no_leak, job_states):
    busy, done = Job("busy"), Job("done")
    for call, args in [(Job, ("busy",)), (busy.set, ("busy",)), (busy.set, (done,)), (busy.__str__, ()),
                       (busy.__eq__, ("done",)), (busy.__eq__, (done,)), (busy.__int__, ()),
                       (busy.__lt__, ("done",)), (busy.__lt__, (done,)), (Job.all, ())]:
        no_leak(call, *args)

    def add_and_remove(value):
        Job.add_state(value)
        Job.__states__.pop()

    no_leak(add_and_remove, "extra")
    for call, args, error in [(Job, ("lost",), AssertionError), (busy.__eq__, (1,), AssertionError),
                              (busy.__lt__, (None,), AssertionError), (Job.add_state, (b"x",), TypeError),
                              (Job.add_state, ("busy",), AssertionError),
                              (Lenient("idle").__lt__, ("lost",), ValueError)]:
        no_leak(call, *args, raises=error)


def test_progress_methods_do_not_leak(no_leak):
    p = progress_with([1, 2], [3, 4], ["a", "b"])
    level, quantize = 1, 2
    for call, args in [(Progress, ()), (p.get_progress, (level,)), (p.get_subtotal, (level,)),
                       (p.get_name, (level,)), (p.get_name, (9,)), (p.get_percentage, (level, quantize)),
                       (p.get_percentage, (level, 0)), (p.get_percentage, (level,)),
                       (lambda: (p.level, p.progress, p.subtotal, p.name, p.percentage), ())]:
        no_leak(call, *args)
    no_leak(p.get_progress, "x", raises=TypeError)
    no_leak(Progress().get_name, -1, raises=IndexError)
    no_leak(p.get_percentage, 0, "x", raises=TypeError)


# ---- a self of a foreign type ----------------------------------------------------

@pytest.mark.parametrize("statement", [
    "zoru_doziv.CIDict.get(Fake(), 'a')",
    "zoru_doziv.CIDict.setdefault(Fake(), 'a', 1)",
    "zoru_doziv.CIDict.pop(Fake(), 'a')",
    "zoru_doziv.CIDict.__getitem__(Fake(), 'a')",
    "zoru_doziv.CIDict.__contains__(Fake(), 'a')",
    "zoru_doziv.CIDict.update(Fake(), {'a': 1})",
])
def test_methods_called_with_a_self_that_imitates_a_dict_raise(statement):
    # Fake borrows dict's own methods but is no dict: nothing may treat it as one.
    out = run_python(f"""
        import zoru_doziv
        class Fake:
            keys = dict.keys
            __getitem__ = dict.__getitem__
            __setitem__ = dict.__setitem__
            __contains__ = dict.__contains__
        try:
            {statement}
        except TypeError as error:
            print("TypeError")
    """)
    assert out.strip() == "TypeError"
