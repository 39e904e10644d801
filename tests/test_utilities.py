"""The one-function helpers: search and statistics, enumerations, time stamps,
exception formatting, file names, bit lists and hexadecimal text."""
import enum
import math
import os
import statistics
import subprocess
import sys
import traceback
from fractions import Fraction

import pytest
from hypothesis import given, settings, strategies as st

import zoru_doziv as z
from conftest import last_entry, run_python

inf, nan = math.inf, math.nan


class MyStr(str):
    pass


class Color(enum.Enum):
    A = 1
    B = 2
    X = 1  # an alias of A


class Empty(enum.Enum):
    pass


# ---- binary_search ----------------------------------------------------------

@pytest.mark.parametrize("array, value, expected", [
    ([], 1, -1),
    ([5], 5, 0),
    ([5], 4, -1),
    ([1, 3, 5, 7, 9], 7, 3),
    ([1, 3, 5, 7, 9], 1, 0),
    ([1, 3, 5, 7, 9], 9, 4),
    ([1, 3, 5, 7, 9], 4, -1),
    ([1, 3, 5, 7, 9], 10, -1),
    ([1, 3, 5, 7, 9], 0, -1),
    ([1, 2, 2, 2, 3], 2, 2),
    ([5, 5, 5], 5, 0),
    ((1, 3, 5), 3, 1),
    (["a", "c", "e"], "e", 2),
    ([1.5, 2.5, 2 ** 80], 2 ** 80, 2),
    ([1, 2.0, 3], 2, 1),
])
def test_binary_search_cases(array, value, expected):
    assert z.binary_search(array, value) == expected


element_kinds = st.sampled_from([
    st.integers(-50, 50),
    st.integers(-50, 50).map(float),
    st.integers(-50, 50).map(Fraction),
    st.integers(2 ** 62, 2 ** 62 + 40) | st.integers(2 ** 63 - 20, 2 ** 63 + 20),  # both sides of 64 bits
    st.text(alphabet="ab\xe9\u20ac\U0001f600", max_size=3),  # strs of every storage width
])


@settings(deadline=None)
@given(st.data())
def test_binary_search_agrees_with_a_linear_scan(data):
    elements = data.draw(element_kinds)
    array = sorted(data.draw(st.lists(elements)))
    value = data.draw(elements)
    index = z.binary_search(array, value)
    if value in array:
        assert array[index] == value
    else:
        assert index == -1


class Logged:
    """An element that records which comparisons are made with it on the left."""
    log = []

    def __init__(self, n):
        self.n = n

    def __eq__(self, other):
        Logged.log.append("==")
        return self.n == other.n

    def __lt__(self, other):
        Logged.log.append("<")
        return self.n < other.n

    def __gt__(self, other):
        raise AssertionError("only == and < with the element on the left")

    __le__ = __ge__ = __ne__ = __gt__
    __hash__ = None


class Probe:
    """A searched value that must never be asked to compare itself."""

    def __init__(self, n):
        self.n = n

    def __eq__(self, other):
        raise AssertionError("the searched value was put on the left")

    __lt__ = __gt__ = __le__ = __ge__ = __ne__ = __eq__
    __hash__ = None


def test_binary_search_uses_only_eq_and_lt_of_elements():
    Logged.log = []
    assert z.binary_search([Logged(n) for n in range(10)], Probe(6)) == 6
    assert z.binary_search([Logged(n) for n in range(10)], Probe(4.5)) == -1
    assert set(Logged.log) == {"==", "<"}


def test_binary_search_compares_without_an_identity_shortcut():
    # nan == nan is false even for the same object, as in a Python body.
    assert z.binary_search([nan], nan) == -1
    assert z.binary_search([0.0, nan], nan) == -1


class Squares:
    """A sequence that is no list: len() and integer subscripts only."""

    def __init__(self, n):
        self.n, self.reads = n, 0

    def __len__(self):
        return self.n

    def __getitem__(self, i):
        self.reads += 1
        if not 0 <= i < self.n:
            raise IndexError(i)
        return i * i


def test_binary_search_on_any_sequence_takes_logarithmic_rounds():
    squares = Squares(10 ** 6)
    assert z.binary_search(squares, 998001) == 999
    assert z.binary_search(squares, 998002) == -1
    assert squares.reads < 2 * 3 * 21


def test_binary_search_survives_a_list_that_shrinks_while_comparing():
    array = []

    class Shrinking(int):
        def __lt__(self, other):
            array.clear()
            return int(self) < other

    array.extend(Shrinking(n) for n in range(10))
    with pytest.raises(IndexError, match="list index out of range") as excinfo:
        z.binary_search(array, 7)
    assert last_entry(excinfo)[:2] == ("rozed", "zoru_doziv.binary_search")


@pytest.mark.parametrize("array, value, error", [
    (None, 1, TypeError),
    (["a", 1, "z"], "b", TypeError),
    ({0: 1, 2: 3}, 3, KeyError),
])
def test_binary_search_passes_errors_through(array, value, error):
    with pytest.raises(error):
        z.binary_search(array, value)


# ---- cmp --------------------------------------------------------------------

@pytest.mark.parametrize("a, b, expected", [
    (1, 2, -1), (2, 1, 1), (1, 1, 0), (nan, 1, 0), (1, nan, 0),
    ({1}, {2}, 0), ({1}, {1, 2}, -1), ("b", "a", 1),
])
def test_cmp_cases(a, b, expected):
    assert z.cmp(a, b) == expected


def test_cmp_reads_lt_from_the_module_at_each_call(monkeypatch):
    calls = []
    monkeypatch.setattr(z, "lt", lambda a, b: calls.append((a, b)) or False)
    assert z.cmp(1, 2) == 0
    assert calls == [(1, 2), (2, 1)]


def test_cmp_passes_errors_through():
    with pytest.raises(TypeError, match="'<' not supported"):
        z.cmp(1, "a")


# ---- get_middle_value ---------------------------------------------------------

@pytest.mark.parametrize("values, expected", [
    ([], None), ([3, 1, 2], 2), ([4, 1, 3, 2], 2.5), ([1, 3], 2.0), (["c", "a", "b"], "b"),
    ((x for x in (9, 1, 5)), 5), ([7], 7), ([Fraction(1), Fraction(2)], Fraction(3, 2)),
])
def test_get_middle_value_cases(values, expected):
    result = z.get_middle_value(values)
    assert result == expected and type(result) is type(expected)


@settings(deadline=None)
@given(st.lists(st.integers(-1000, 1000), min_size=1))
def test_get_middle_value_is_the_median(values):
    assert z.get_middle_value(values) == statistics.median(values)


def test_get_middle_value_in_place_and_copied():
    values = [3, 1, 2]
    assert z.get_middle_value(values) == 2 and values == [3, 1, 2]
    assert z.get_middle_value(values, in_place=True) == 2 and values == [1, 2, 3]
    frozen = (3, 1, 2)
    assert z.get_middle_value(frozen, True) == 2 and frozen == (3, 1, 2)


def test_get_middle_value_treats_a_failing_sort_lookup_as_absent():
    class Odd:
        def __iter__(self):
            return iter([5, 1, 3])

        @property
        def sort(self):
            raise RuntimeError("no sort here")

    assert z.get_middle_value(Odd(), in_place=True) == 3


def test_get_middle_value_passes_errors_through():
    with pytest.raises(TypeError):
        z.get_middle_value(["a", "b"])  # the division
    with pytest.raises(TypeError):
        z.get_middle_value([1, "a", 2])  # the sort


# ---- get_the_best_value ---------------------------------------------------------

class Meters(float):
    """A float subclass whose differences stay Meters, so distances are no floats."""

    def __sub__(self, other):
        return Meters(float(self) - other)

    def __rsub__(self, other):
        return Meters(other - float(self))

    def __abs__(self):
        return Meters(abs(float(self)))


@pytest.mark.parametrize("lower, upper, values, expected", [
    (0, 10, [1, 4, 6, 9], 4),
    (0, 10, [nan, 7], 7),
    (0, 10, [inf, 3], 3),
    (0, 10, [3, inf], 3),
    (0, 10, [inf], inf),
    (0, 10, [-inf, inf], -inf),
    (0, 10, [], None),
    (-inf, inf, [1, 2.5, -3], None),
    (-inf, inf, [inf, 0], None),
    (10, 0, [9, 5.5, 1], 5.5),
    (Fraction(3, 2), 2.5, [0, 2, 3], 2),
    (0, 10, [Fraction(11, 2), 4.25], Fraction(11, 2)),
    (0, 10, [Fraction(3), 5.0], 5.0),
    (0, 10, [Meters(3), 4, Meters(5.5), 5.5], Meters(5.5)),
    (0, 10, [True, 2], 2),
])
def test_get_the_best_value_cases(lower, upper, values, expected):
    result = z.get_the_best_value(lower, upper, values)
    assert result is expected or (result == expected and type(result) is type(expected))


def test_get_the_best_value_returns_the_element_itself():
    big = 10 ** 6
    assert z.get_the_best_value(0, 2e6, (x for x in [1, big, 3])) is big


def test_get_the_best_value_converts_bounds_before_touching_values():
    def untouchable():
        raise AssertionError("values read before the bounds were converted")
        yield

    with pytest.raises(TypeError):
        z.get_the_best_value("low", 1, untouchable())
    with pytest.raises(OverflowError):
        z.get_the_best_value(0, 10 ** 400, untouchable())


def test_get_the_best_value_passes_arithmetic_errors_through():
    with pytest.raises(OverflowError):
        z.get_the_best_value(0, 1, [10 ** 400])
    with pytest.raises(TypeError):
        z.get_the_best_value(0, 1, ["a"])


# ---- enumeration helpers ----------------------------------------------------------

def test_enumeration_helpers_with_an_alias():
    assert z.enum_members(Color) == [Color.A, Color.B, Color.A]
    assert z.enum_member_values(Color) == [1, 2, 1]
    assert z.enum_member_names(Color) == ["A", "B", "X"]
    assert z.make_enum_instance_from_name(Color, "X") is Color.A
    assert z.make_enum_instance_from_name(name="B", enum_class=Color) is Color.B


def test_enumeration_helpers_return_new_lists():
    for helper in (z.enum_members, z.enum_member_values, z.enum_member_names):
        first = helper(Color)
        first.clear()
        assert len(helper(Color)) == 3
    assert list(Color) == [Color.A, Color.B]


@pytest.mark.parametrize("enum_class, name, message", [
    (Color, "a", "No name [a] found in <enum 'Color'>"),
    (Color, None, "No name [None] found in <enum 'Color'>"),
    (Empty, "A", "No name [A] found in <enum 'Empty'>"),
])
def test_make_enum_instance_from_name_unknown(enum_class, name, message):
    with pytest.raises(ValueError) as excinfo:
        z.make_enum_instance_from_name(enum_class, name)
    assert str(excinfo.value) == message
    assert last_entry(excinfo) == ("rozed", "zoru_doziv.make_enum_instance_from_name", 711)


def test_enumeration_helpers_on_an_empty_enumeration():
    assert z.enum_members(Empty) == z.enum_member_values(Empty) == z.enum_member_names(Empty) == []


def test_enumeration_helpers_on_progress_status():
    Progress = getattr(z, "Progress", None)
    if Progress is None:
        pytest.skip("Progress is not built yet")
    Status = Progress.Status
    assert z.enum_member_names(Status) == ["Running", "Done", "Canceled", "Aborted"]
    assert z.enum_member_values(Status) == [0, 1, 2, 3]
    assert z.make_enum_instance_from_name(Status, "Done") is Status.Done
    with pytest.raises(ValueError, match=r"^No name \[Finished\] found in <enum 'Status'>$"):
        z.make_enum_instance_from_name(Status, "Finished")


@pytest.mark.parametrize("helper, args, line", [
    (z.enum_members, (int,), 688),
    (z.enum_member_values, (int,), 694),
    (z.enum_member_names, (int,), 701),
    (z.make_enum_instance_from_name, (int, "A"), 707),
])
def test_enumeration_guard_rejects_other_classes(helper, args, line):
    with pytest.raises(AssertionError) as excinfo:
        helper(*args)
    assert str(excinfo.value) == ""
    assert last_entry(excinfo) == ("rozed", "zoru_doziv." + helper.__name__, line)
    with pytest.raises(TypeError, match="issubclass"):
        helper(None, *args[1:])


def test_enumeration_guard_reads_enum_from_the_module(monkeypatch):
    class Plain:
        __members__ = {"one": 1}

    monkeypatch.setattr(z, "Enum", Plain)
    assert z.enum_member_names(Plain) == ["one"]
    with pytest.raises(AssertionError):
        z.enum_members(Color)


def test_enumeration_guard_is_skipped_under_optimisation():
    out = run_python(
        "import zoru_doziv as z\n"
        "class Plain: __members__ = {'one': 1}\n"
        "print(z.enum_member_names(Plain))\n"
        "try: z.enum_members(int)\n"
        "except AttributeError: print('AttributeError')\n", "-O")
    assert out.split("\n")[:2] == ["['one']", "AttributeError"]


# ---- timestamp, timestamp_as_filename -------------------------------------------

def test_timestamps_in_a_fixed_zone():
    out = run_python(
        "import zoru_doziv as z\n"
        "print(z.timestamp(0)); print(z.timestamp(1.999)); print(z.timestamp(stamp=86399))\n"
        "print(z.timestamp_as_filename(0)); print(z.timestamp_as_filename(0, '_'))\n"
        "print(z.timestamp_as_filename(0, sep=''))\n", TZ="XXX-8")
    assert out.splitlines() == ["1970-01-01 08:00:00", "1970-01-01 08:00:01", "1970-01-02 07:59:59",
                                "1970-01-01 08-00-00", "1970-01-01 08_00_00", "1970-01-01 080000"]


def test_timestamp_uses_the_current_time(monkeypatch):
    assert len(z.timestamp()) == len(z.timestamp(None)) == 19
    monkeypatch.setattr(z, "_now", lambda: 0.25)
    assert z.timestamp() == z.timestamp(None) == z.timestamp(0)


def test_timestamp_as_filename_calls_timestamp_through_the_module(monkeypatch):
    seen = []
    monkeypatch.setattr(z, "timestamp", lambda stamp: seen.append(stamp) or "a:b:c")
    assert z.timestamp_as_filename(5, "+") == "a+b+c"
    assert seen == [5]


def test_timestamp_results_must_be_str(monkeypatch):
    class Rendered:
        def isoformat(self, sep):
            return list(range(30))

    class FakeDatetime:
        @staticmethod
        def fromtimestamp(stamp):
            return Rendered()

    class Replaced:
        def replace(self, old, new):
            return 42

    monkeypatch.setattr(z, "_datetime", FakeDatetime)
    with pytest.raises(TypeError, match="^Expected str, got list$"):
        z.timestamp(0)
    monkeypatch.setattr(z, "timestamp", lambda stamp: Replaced())
    with pytest.raises(TypeError, match="^Expected str, got int$"):
        z.timestamp_as_filename(0)


@pytest.mark.parametrize("call, error", [
    (lambda: z.timestamp("noon"), TypeError),
    (lambda: z.timestamp(1e300), (OverflowError, ValueError, OSError)),
    (lambda: z.timestamp_as_filename(0, None), TypeError),
])
def test_timestamp_errors(call, error):
    with pytest.raises(error):
        call()


# ---- format_exception, print_exception ----------------------------------------

def fail_deeply(depth):
    if depth == 0:
        raise KeyError("innermost")
    fail_deeply(depth - 1)


def handled(skip_level=None):
    """Formats the exception raised two levels below, from inside the except block."""
    try:
        fail_deeply(2)
    except KeyError:
        exc_type, exc_value, exc_tb = sys.exc_info()
        ours = z.format_exception() if skip_level is None else z.format_exception(skip_level)
        return ours, exc_type, exc_value, exc_tb


def entries(lines):
    return [line for line in lines if line.startswith("  File ")]


def test_format_exception_inside_an_except_block():
    ours, exc_type, exc_value, exc_tb = handled()
    assert ours == traceback.format_exception(exc_type, exc_value, exc_tb)
    assert len(entries(ours)) == 4


@pytest.mark.parametrize("skip_level, kept", [(0, 4), (-3, 4), (1, 3), (3, 1), (100, 1), (10 ** 30, 1), (True, 3)])
def test_format_exception_skips_outer_levels(skip_level, kept):
    ours, exc_type, exc_value, exc_tb = handled(skip_level)
    for _ in range(min(int(skip_level), 10)):
        exc_tb = exc_tb.tb_next or exc_tb
    assert ours == traceback.format_exception(exc_type, exc_value, exc_tb)
    assert len(entries(ours)) == kept
    assert "fail_deeply" in entries(ours)[-1]


def test_format_exception_outside_an_except_block():
    assert z.format_exception() == traceback.format_exception(None, None, None)
    with pytest.raises(AttributeError, match="tb_next"):
        z.format_exception(1)


def test_format_exception_rejects_a_skip_level_that_is_no_integer():
    try:
        raise ValueError
    except ValueError:
        with pytest.raises(TypeError):
            z.format_exception(1.5)


def three_target_unpacking_error(make_info):
    try:
        a, b, c = make_info()
    except (ValueError, TypeError) as error:
        return type(error), str(error)
    raise AssertionError("unpacked")


@pytest.mark.parametrize("make_info", [
    lambda: (1, 2), lambda: [1, 2, 3, 4], lambda: (1, 2, 3, 4), lambda: {1: 1, 2: 2, 3: 3, 4: 4},
    lambda: iter("abcd"), lambda: "abcd", lambda: 5,
], ids=["short tuple", "long list", "long tuple", "long dict", "iterator", "str", "int"])
def test_format_exception_unpacks_exc_info_like_python(monkeypatch, make_info):
    error, message = three_target_unpacking_error(make_info)
    monkeypatch.setattr(z, "_sys", type("FakeSys", (), {"exc_info": staticmethod(make_info)}))
    with pytest.raises(error) as excinfo:
        z.format_exception()
    assert str(excinfo.value) == message


def test_format_exception_reads_sys_and_traceback_from_the_module(monkeypatch):
    class FakeSys:
        @staticmethod
        def exc_info():
            return ValueError, ValueError("planted"), None

    monkeypatch.setattr(z, "_sys", FakeSys)
    assert z.format_exception()[-1] == "ValueError: planted\n"
    monkeypatch.setattr(z, "_traceback", None)
    with pytest.raises(AttributeError):
        z.format_exception()


@pytest.mark.parametrize("skip_level, kept", [(0, 3), (1, 2), (100, 1)])
def test_print_exception_writes_the_traceback_and_an_empty_line(capsys, skip_level, kept):
    try:
        fail_deeply(1)
    except KeyError:
        expected = "".join(z.format_exception(skip_level))
        assert z.print_exception(skip_level) is None
    assert capsys.readouterr().out == expected + "\n"
    assert expected.endswith("KeyError: 'innermost'\n") and expected.count('  File "') == kept


def test_print_exception_outside_an_except_block(capsys):
    assert z.print_exception() is None
    assert capsys.readouterr().out == "".join(traceback.format_exception(None, None, None)) + "\n"
    with pytest.raises(AttributeError):
        z.print_exception(1)


def test_print_exception_calls_format_exception_through_the_module(monkeypatch, capsys):
    monkeypatch.setattr(z, "format_exception", lambda level: ["level ", str(level), "\n"])
    monkeypatch.setattr(z, "print", lambda *args: None, raising=False)
    z.print_exception(skip_level=7)
    assert capsys.readouterr().out == "level 7\n\n"


def test_print_exception_keeps_the_print_it_found_first():
    out = run_python(
        "import builtins, zoru_doziv as z\n"
        "original, seen = builtins.print, []\n"
        "builtins.print = lambda *args, **kwargs: seen.append(args)\n"
        "z.print_exception()\n"
        "builtins.print = original\n"
        "z.print_exception()\n"
        "print(seen)\n")
    assert out == "[('NoneType: None\\n',), ('NoneType: None\\n',)]"


# ---- make_filename_valid --------------------------------------------------------

@pytest.mark.parametrize("args, kwargs, expected", [
    (("a<b>c?.txt",), {}, "abc.txt"),
    (("a:b",), {"default": "_"}, "a_b"),
    (("a/b", {"/": "-"}), {}, "a-b"),
    (("x\\y", {"\\": "/"}), {}, "xy"),              # the slash is replaced in a later pass
    (("a:b", {":": "\\"}), {}, "a\\b"),             # the backslash was dealt with earlier
    (("a\\b", {"\\": "/", "/": "|"}), {"default": "#"}, "a#b"),
    (("abc", {"a": "z"}), {}, "abc"),               # other keys are never consulted
    (('\\/:*?"<>|',), {}, ""),
    (('\\/:*?"<>|',), {"default": "é"}, "ééééééééé"),
    ((" .con\t",), {}, " .con\t"),
    (("",), {}, ""),
    (("日本:語",), {"char_map": {":": "·"}}, "日本·語"),
])
def test_make_filename_valid_cases(args, kwargs, expected):
    assert z.make_filename_valid(*args, **kwargs) == expected


def sequential_replacements(filename, char_map, default):
    for char in '\\/:*?"<>|':
        filename = str.replace(filename, char, char_map.get(char, default))
    return filename


texts = st.text(alphabet='\\/:*?"<>|ab.é€😀', max_size=12)


@settings(deadline=None)
@given(texts, st.dictionaries(st.sampled_from('\\/:*?"<>|x'), texts, max_size=5), texts)
def test_make_filename_valid_equals_the_passes_in_order(filename, char_map, default):
    assert z.make_filename_valid(filename, char_map, default) == sequential_replacements(filename, char_map, default)


def test_make_filename_valid_with_a_str_subclass_as_replacement():
    char_map = {"/": "-", "?": MyStr("Q"), "|": "<"}
    assert z.make_filename_valid("a/b?c|d", char_map, "_") == "a-bQc<d"


def test_make_filename_valid_asks_any_mapping_for_each_character():
    class Recording(dict):
        def get(self, key, default=None):
            asked.append((key, default))
            return "-"

    asked = []
    assert z.make_filename_valid("a?b", Recording(), "d") == "a-b"
    assert asked == [(c, "d") for c in '\\/:*?"<>|']


@pytest.mark.parametrize("args, error, message", [
    (("abc", None, None), TypeError, "must be str, not None"),
    (("abc", {"|": 5}), TypeError, "must be str, not int"),
    ((None,), TypeError, "doesn't apply to a 'NoneType' object"),
    (("abc", 5), AttributeError, "get"),
    (("abc", [1]), AttributeError, "get"),
])
def test_make_filename_valid_errors(args, error, message):
    with pytest.raises(error, match=message) as excinfo:
        z.make_filename_valid(*args)
    assert last_entry(excinfo)[:2] == ("rozed", "zoru_doziv.make_filename_valid")


# ---- calling conventions and metadata ---------------------------------------------

@pytest.mark.parametrize("call, message", [
    (lambda: z.enum_members(), "enum_members() takes exactly one argument (0 given)"),
    (lambda: z.enum_members(enum_class=Color), "enum_members() takes no keyword arguments"),
    (lambda: z.enum_member_names(Color, Color), "enum_member_names() takes exactly one argument (2 given)"),
    (lambda: z.enum_member_values(5), "Argument 'enum_class' has incorrect type (expected type, got int)"),
    (lambda: z.make_enum_instance_from_name(Color, b"A"),
     "Argument 'name' has incorrect type (expected str, got bytes)"),
    (lambda: z.binary_search([1]), "binary_search() takes exactly 2 positional arguments (1 given)"),
    (lambda: z.cmp(1, 2, 3), "cmp() takes exactly 2 positional arguments (3 given)"),
    (lambda: z.get_the_best_value(1, 2), "get_the_best_value() takes exactly 3 positional arguments (2 given)"),
    (lambda: z.get_middle_value(), "get_middle_value() takes at least 1 positional argument (0 given)"),
    (lambda: z.get_middle_value([1], False, 1), "get_middle_value() takes at most 2 positional arguments (3 given)"),
    (lambda: z.timestamp_as_filename(1, 2, 3), "timestamp_as_filename() takes at most 2 positional arguments (3 given)"),
    (lambda: z.timestamp_as_filename(0, sep=b"-"), "Argument 'sep' has incorrect type (expected str, got bytes)"),
    (lambda: z.format_exception(level=1), "format_exception() got an unexpected keyword argument 'level'"),
    (lambda: z.make_filename_valid(MyStr("a")), "Argument 'filename' has incorrect type (expected str, got MyStr)"),
    (lambda: z.make_filename_valid("a", default=1), "Argument 'default' has incorrect type (expected str, got int)"),
])
def test_argument_errors(call, message):
    with pytest.raises(TypeError) as excinfo:
        call()
    assert str(excinfo.value) == message


def test_annotations_defaults_and_docstrings():
    from typing import Dict, Iterable, List, Optional
    expected = {
        "binary_search": ({"array_sorted": List, "return": "int"}, None),
        "cmp": ({}, None),
        "get_middle_value": ({"values": Iterable, "in_place": bool, "return": Optional[float]}, (False,)),
        "get_the_best_value": ({"lower": "float", "upper": "float", "values": Iterable,
                                "return": Optional[float]}, None),
        "enum_members": ({"enum_class": "type"}, None),
        "make_enum_instance_from_name": ({"enum_class": "type", "name": "str"}, None),
        "timestamp": ({"stamp": "float", "return": "str"}, (None,)),
        "timestamp_as_filename": ({"stamp": "float", "sep": "str", "return": "str"}, (None, "-")),
        "format_exception": ({"skip_level": "int"}, (0,)),
        "print_exception": ({"skip_level": "int"}, (0,)),
        "make_filename_valid": ({"filename": "str", "char_map": Optional[Dict[str, str]], "default": "str",
                                 "return": "str"}, (None, "")),
    }
    for name, (annotations, defaults) in expected.items():
        function = getattr(z, name)
        assert (function.__annotations__, function.__defaults__) == (annotations, defaults), name
        assert function.__qualname__ == name and function.__module__ == "zoru_doziv"
    documented = {"get_middle_value", "get_the_best_value", "make_filename_valid"}
    for name in expected:
        assert (getattr(z, name).__doc__ is not None) == (name in documented), name
    assert z.get_middle_value.__doc__.startswith("\n\t返回一系列数值中的中位数。\n\t如果这系列数值中没有值，返回 None；")
    assert z.get_the_best_value.__doc__.endswith("\n\t看是否跟你期望的行为一致。\n\t数据中包含的“NAN”值将会被忽略。\n\t")
    assert z.make_filename_valid.__doc__.endswith("这就是这个函数的功能。\n\t")


def test_float_bounds_that_cannot_convert_report_the_function():
    with pytest.raises(TypeError) as excinfo:
        z.get_the_best_value(None, 1, [])
    assert last_entry(excinfo) == ("rozed", "zoru_doziv.get_the_best_value",
                                   z.get_the_best_value.__code__.co_firstlineno)


# ---- references ----------------------------------------------------------------------

class Sortable(list):
    pass


def raise_inside(function, *args):
    try:
        fail_deeply(3)
    except KeyError:
        return function(*args)


LEAK_CASES = [
    (z.binary_search, ([1, 3, 5, 7], 5), {}, None),
    (z.binary_search, (Squares(1000), 10 ** 9), {}, None),
    (z.binary_search, ([Fraction(1), Fraction(2)], 2), {}, None),
    (z.binary_search, (None, 1), {}, TypeError),
    (z.binary_search, (["a", 1, "z"], "b"), {}, TypeError),
    (z.cmp, (1, 2), {}, None),
    (z.cmp, (1, "a"), {}, TypeError),
    (z.get_middle_value, ([4, 1, 3, 2],), {}, None),
    (z.get_middle_value, (Sortable([3.0, 1.0, 2.0]),), {"in_place": True}, None),
    (z.get_middle_value, (["a", "b"],), {}, TypeError),
    (z.get_the_best_value, (0, 10, [1, 4.0, nan, inf, Fraction(5, 2), True]), {}, None),
    (z.get_the_best_value, ("x", 1, []), {}, TypeError),
    (z.get_the_best_value, (0, 1, [1, "a"]), {}, TypeError),
    (z.enum_members, (Color,), {}, None),
    (z.enum_member_values, (Color,), {}, None),
    (z.enum_member_values, (object,), {}, AssertionError),
    (z.enum_member_names, (Color,), {}, None),
    (z.make_enum_instance_from_name, (Color, "X"), {}, None),
    (z.make_enum_instance_from_name, (Color, "Q"), {}, ValueError),
    (z.enum_members, (int,), {}, AssertionError),
    (z.enum_member_names, (None,), {}, TypeError),
    (z.timestamp, (0,), {}, None),
    (z.timestamp, (), {}, None),
    (z.timestamp, ("x",), {}, TypeError),
    (z.timestamp_as_filename, (0.5,), {"sep": "_"}, None),
    (z.timestamp_as_filename, (0,), {"sep": None}, TypeError),
    (z.format_exception, (), {}, None),
    (z.format_exception, (1,), {}, AttributeError),
    (raise_inside, (z.format_exception, 2), {}, None),
    (raise_inside, (z.format_exception, 1.5), {}, TypeError),
    (z.make_filename_valid, ("a<b>:c", {":": "-"}), {"default": "_"}, None),
    (z.make_filename_valid, ("abc",), {"default": None}, TypeError),
    (z.make_filename_valid, (None,), {}, TypeError),
]


@pytest.mark.parametrize("function, args, kwargs, raises", LEAK_CASES)
def test_no_reference_leaks(no_leak, function, args, kwargs, raises):
    no_leak(function, *args, raises=raises, calls=1000, **kwargs)


def test_print_exception_leaks_nothing(no_leak, capsys):
    no_leak(raise_inside, z.print_exception, 1, calls=1000)
    no_leak(z.print_exception, 1, raises=AttributeError, calls=1000)
    capsys.readouterr()


# ---- bit lists ---------------------------------------------------------------


class Flags:
    """An integer-like object that supports & only through its own method."""

    def __init__(self, value):
        self.value = value

    def __and__(self, other):
        return self.value & other


@pytest.mark.parametrize("integer, bit_count, expected", [
    (5, 4, [True, False, True, False]),
    (5, 0, []),
    (5, -3, []),
    (-1, 3, [True, True, True]),
    (0b1000, 3, [False, False, False]),
    (1 << 70 | 1, 72, [True] + [False] * 69 + [True, False]),
    (-2, 66, [False] + [True] * 65),
    ((1 << 63) - 1, 65, [True] * 63 + [False, False]),
    (True, 2, [True, False]),
    (Flags(6), 3, [False, True, True]),
])
def test_int_2_bool_list(integer, bit_count, expected):
    assert z.int_2_bool_list(integer, bit_count) == expected


@pytest.mark.parametrize("integer, bit_count, error", [
    (5, "3", TypeError),     # list repetition by a str
    (5, 2.0, TypeError),
    ("x", 3, TypeError),     # no & with an int
    (1.5, 3, TypeError),
])
def test_int_2_bool_list_errors(integer, bit_count, error):
    with pytest.raises(error):
        z.int_2_bool_list(integer, bit_count)


class Repeats:
    """A bit count whose repetition of [False] gives `made`; counts to `steps`."""

    def __init__(self, made, steps=3):
        self.made, self.steps = made, steps

    def __rmul__(self, other):
        return self.made

    def __index__(self):
        return self.steps


def python_int_2_bool_list(integer, bit_count):
    result = [False] * bit_count
    for i in range(bit_count):
        if integer & (1 << i) != 0:
            result[i] = True
    return result


@pytest.mark.parametrize("made", [
    (False, False, False), [False], [False] * 5, "abc", {}, None,
], ids=["tuple", "short list", "long list", "str", "dict", "None"])
def test_int_2_bool_list_sets_bits_in_whatever_the_repetition_gives(made):
    def outcome(func):
        bit_count = Repeats(made if not isinstance(made, (list, dict)) else type(made)(made))
        try:
            return func(5, bit_count)
        except Exception as error:
            return type(error), str(error)

    assert outcome(z.int_2_bool_list) == outcome(python_int_2_bool_list)


@pytest.mark.parametrize("bools, expected", [
    ([True, False, True], 5),
    ([], 0),
    ([0, 1, "x"], 6),
    ((b for b in [1, 1]), 3),
    ("ab", 3),
    ([True] * 64, (1 << 64) - 1),
    ([False] * 100 + [True], 1 << 100),
    ([1] * 200, (1 << 200) - 1),
])
def test_bool_list_2_int(bools, expected):
    assert z.bool_list_2_int(bools) == expected


def test_bool_lists_round_trip():
    for value in [0, 1, 2, 0xDEADBEEF, (1 << 64) + 12345, (1 << 300) - 7]:
        assert z.bool_list_2_int(z.int_2_bool_list(value, value.bit_length() + 3)) == value


def test_bool_list_2_int_errors():
    with pytest.raises(TypeError, match="not iterable"):
        z.bool_list_2_int(5)

    class NoTruth:
        def __bool__(self):
            raise ValueError("no truth")

    with pytest.raises(ValueError, match="no truth"):
        z.bool_list_2_int([1, NoTruth()])


# ---- hexadecimal -----------------------------------------------------------------

class Hexy:
    def __format__(self, spec):
        return f"<{spec}>"


class WideHex:
    def __format__(self, spec):
        return "é"


@pytest.mark.parametrize("data, separator, expected", [
    ([0x01, 0xAB], " ", "01 AB"),
    ([0x01, 0xAB], "", "01AB"),
    ([256, -1], ":", "100:-1"),
    ([-10, -16, 10, 15], ",", "-A,-10,0A,0F"),
    ([], "-", ""),
    ((), "x", ""),
    (b"\x00\x7f\xff", " ", "00 7F FF"),
    (bytearray(b"\x10\x20"), "", "1020"),
    (iter([1, 2]), "--", "01--02"),
    ([True, False], "", "0100"),
    ([1 << 70], "", "400000000000000000"),
    ([1, Hexy(), 2], " ", "01 <02X> 02"),
    ([1, WideHex()], "|", "01|é"),
    ([1, 2], "·", "01·02"),
])
def test_bytes_to_hex(data, separator, expected):
    assert z.bytes_to_hex(data, separator) == expected


def test_bytes_to_hex_matches_format_for_many_values():
    values = list(range(-300, 300)) + [2**31, -2**63, 2**64 - 1]
    assert z.bytes_to_hex(values, " ") == " ".join(format(v, "02X") for v in values)


@pytest.mark.parametrize("data, separator, error, message", [
    ([1.5], " ", ValueError, "Unknown format code 'X'"),
    (["a"], " ", ValueError, "Unknown format code 'X'"),
    ([1, 2], None, AttributeError, "'NoneType' object has no attribute 'join'"),
    ([1.5], None, ValueError, "Unknown format code 'X'"),  # iteration errors come first
    (5, " ", TypeError, "not iterable"),
])
def test_bytes_to_hex_errors(data, separator, error, message):
    with pytest.raises(error, match=message):
        z.bytes_to_hex(data, separator)


def test_bytes_to_hex_list_shrinking_while_formatting():
    data = [1, 2, 3]

    class Shrinks:
        def __format__(self, spec):
            data.clear()
            return "XX"

    data.insert(1, Shrinks())
    assert z.bytes_to_hex(data, " ") == "01 XX"


@pytest.mark.parametrize("hex_data, separator, expected", [
    ("01 ab  FF ", " ", b"\x01\xab\xff"),
    ("01ab0", "", b"\x01\xab\x00"),
    ("01ab0", None, b"\x01\xab\x00"),
    ("0x10", "-", b"\x10"),
    ("", " ", b""),
    ("", "", b""),
    ("", None, b""),
    ("a,,b,", ",", b"\x0a\x0b"),
    (" 1 ,+2,0_3", ",", b"\x01\x02\x03"),
    ("1::2::", "::", b"\x01\x02"),
    ("0a\t0b", " ", None),  # the tab is no separator: one token "0a\t0b" fails
    ("٠١ff", "", b"\x01\xff"),  # int() accepts any Unicode digit
    ("ff·01", "·", b"\xff\x01"),
])
def test_hex_to_bytes(hex_data, separator, expected):
    if expected is None:
        with pytest.raises(ValueError):
            z.hex_to_bytes(hex_data, separator)
    else:
        assert z.hex_to_bytes(hex_data, separator) == expected


@pytest.mark.parametrize("hex_data, separator, error, message", [
    ("0x10", "", ValueError, "invalid literal for int\\(\\) with base 16: '0x'"),
    ("100", ",", ValueError, "bytes must be in range\\(0, 256\\)"),
    ("-1", ",", ValueError, "bytes must be in range\\(0, 256\\)"),
    ("zz,100", ",", ValueError, "invalid literal"),   # a bad token stops before the range check
    ("100,zz", ",", ValueError, "invalid literal"),
    ("1" * 40, ",", ValueError, "bytes must be in range"),
    (None, " ", AttributeError, "'NoneType' object has no attribute 'split'"),
    (None, "", TypeError, "object of type 'NoneType' has no len\\(\\)"),
])
def test_hex_to_bytes_errors(hex_data, separator, error, message):
    with pytest.raises(error, match=message):
        z.hex_to_bytes(hex_data, separator)


def test_hex_round_trip():
    data = bytes(range(256))
    assert z.hex_to_bytes(z.bytes_to_hex(data, ""), "") == data
    assert z.hex_to_bytes(z.bytes_to_hex(data, ", "), ", ") == data
    assert z.bytes_to_hex(data, "") == data.hex().upper()


# ---- reference counts --------------------------------------------------------------

@pytest.mark.parametrize("func, args, error", [
    (z.int_2_bool_list, (5, 8), None),
    (z.int_2_bool_list, (1 << 80, 90), None),
    (z.int_2_bool_list, (Flags(5), 4), None),
    (z.int_2_bool_list, ("x", 3), TypeError),
    (z.bool_list_2_int, ([1, 0, 1] * 30,), None),
    (z.bool_list_2_int, (5,), TypeError),
    (z.bytes_to_hex, (list(range(256)), " "), None),
    (z.bytes_to_hex, ([1, Hexy(), WideHex()], "·"), None),
    (z.bytes_to_hex, ([1], None), AttributeError),
    (z.bytes_to_hex, ([1.5], " "), ValueError),
    (z.hex_to_bytes, ("01 02 ff", " "), None),
    (z.hex_to_bytes, ("٠١ff", ""), None),
    (z.hex_to_bytes, ("0x10", ""), ValueError),
    (z.hex_to_bytes, ("100,1", ","), ValueError),
])
def test_conversions_leak_nothing(no_leak, func, args, error):
    no_leak(func, *args, raises=error)
