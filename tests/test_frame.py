"""The module object and the conventions its functions follow: argument binding
and its messages, argument tests, traceback entries, function attributes,
import behaviour."""
import copy
import gc
import inspect
import pathlib
import pickle
import re
import shutil
import subprocess
import sys
import textwrap
import traceback
import types

import pytest

import zoru_doziv as z
from conftest import module_entries, run_python


def raised(func, *args, **kwargs):
    with pytest.raises(BaseException) as info:
        func(*args, **kwargs)
    return info.value


# ---- argument binding --------------------------------------------------------

BINDING_CASES = [
    # single-argument kind: no keywords, exactly one positional
    (z.bool_list_2_int, (), {"bools": [1]}, "bool_list_2_int() takes no keyword arguments"),
    (z.bool_list_2_int, ([1],), {"bools": [1]}, "bool_list_2_int() takes no keyword arguments"),
    (z.bool_list_2_int, (), {}, "bool_list_2_int() takes exactly one argument (0 given)"),
    (z.bool_list_2_int, ([1], [2]), {}, "bool_list_2_int() takes exactly one argument (2 given)"),
    # binding kind
    (z.hex_to_bytes, ("01",), {}, "hex_to_bytes() takes exactly 2 positional arguments (1 given)"),
    (z.hex_to_bytes, (), {"hex_data": "01"}, "hex_to_bytes() takes exactly 2 positional arguments (1 given)"),
    (z.hex_to_bytes, (), {"separator": ""}, "hex_to_bytes() takes exactly 2 positional arguments (0 given)"),
    (z.hex_to_bytes, ("01", "", "x"), {}, "hex_to_bytes() takes exactly 2 positional arguments (3 given)"),
    (z.int_2_bool_list, (1,), {"integer": 1, "bit_count": 2},
     "int_2_bool_list() got multiple values for keyword argument 'integer'"),
    (z.int_2_bool_list, (1, 2), {"bits": 2}, "int_2_bool_list() got an unexpected keyword argument 'bits'"),
    (z.int_2_bool_list, (), {"integer": 1, "bit_count": 2, "x": 0},
     "int_2_bool_list() got an unexpected keyword argument 'x'"),
    (z.enum_members, (), {}, "enum_members() takes exactly one argument (0 given)"),
    (z.timestamp_as_filename, (1, 2, 3), {}, "timestamp_as_filename() takes at most 2 positional arguments (3 given)"),
    (z.timestamp_as_filename, (), {"stamp": 1, "sep": "-", "x": 0},
     "timestamp_as_filename() got an unexpected keyword argument 'x'"),
    (z.get_middle_value, (), {"in_place": True}, "get_middle_value() takes at least 1 positional argument (0 given)"),
    (z.ThreadProxy, (), {}, "__init__() takes at least 3 positional arguments (1 given)"),
    (z.Callback, (1,), {}, "__init__() takes exactly one argument (2 given)"),
]


@pytest.mark.parametrize("func, args, kwargs, message", BINDING_CASES)
def test_binding_errors(func, args, kwargs, message):
    exc = raised(func, *args, **kwargs)
    assert type(exc) is TypeError
    assert str(exc) == message


@pytest.mark.parametrize("func, args, kwargs, message", BINDING_CASES)
def test_binding_errors_through_tp_call(func, args, kwargs, message):
    # The same errors when the keywords arrive as a dict rather than by vectorcall.
    exc = raised(type(func).__call__, func, *args, **kwargs)
    assert str(exc) == message


def test_keywords_bind_by_name_in_any_order():
    assert z.hex_to_bytes(separator="-", hex_data="0a-0b") == b"\n\x0b"
    assert z.int_2_bool_list(bit_count=2, integer=1) == [True, False]
    assert z.bytes_to_hex(*[[1, 2]], **{"separator": "."}) == "01.02"


def test_binding_error_has_the_definition_line_and_type_test_has_none():
    binding = raised(z.hex_to_bytes, "01")
    assert module_entries(binding) == [("zoru_doziv.hex_to_bytes", 751)]
    single = raised(z.bool_list_2_int)
    assert module_entries(single) == []
    type_test = raised(z.hex_to_bytes, b"01", "")
    assert module_entries(type_test) == []


# ---- argument tests ----------------------------------------------------------

class StrSubclass(str):
    pass


@pytest.mark.parametrize("args, name, got", [
    ((b"01", ""), "hex_data", "bytes"),
    (("01", b" "), "separator", "bytes"),
    ((StrSubclass("01"), ""), "hex_data", "StrSubclass"),
    ((1, 2), "hex_data", "int"),
])
def test_str_parameters_accept_only_exact_str(args, name, got):
    exc = raised(z.hex_to_bytes, *args)
    assert type(exc) is TypeError
    assert str(exc) == f"Argument '{name}' has incorrect type (expected str, got {got})"


def test_type_parameters_accept_any_class_or_none():
    import enum

    class Color(enum.Enum):
        RED = 1

    assert z.enum_member_names(Color) == ["RED"]
    exc = raised(z.enum_members, Color.RED)
    assert str(exc) == "Argument 'enum_class' has incorrect type (expected type, got Color)"
    assert module_entries(exc) == []


def test_float_parameters_are_converted_on_entry():
    class Half:
        def __float__(self):
            return 0.5

    assert z.get_the_best_value(0, Half(), [0.4, 0.1]) == 0.4
    exc = raised(z.get_the_best_value, "low", 1.0, [1])
    assert type(exc) is TypeError
    assert module_entries(exc) == [("zoru_doziv.get_the_best_value", 444)]


def test_str_parameters_accept_none_and_fail_later_in_the_body():
    exc = raised(z.hex_to_bytes, None, " ")
    assert type(exc) is AttributeError
    assert module_entries(exc) == [("zoru_doziv.hex_to_bytes", 754)]
    exc = raised(z.hex_to_bytes, None, None)
    assert type(exc) is TypeError and "has no len()" in str(exc)


# ---- traceback entries -------------------------------------------------------

@pytest.mark.parametrize("func, args, line", [
    (z.int_2_bool_list, (1, "3"), 226),
    (z.int_2_bool_list, ("x", 3), 228),
    (z.bool_list_2_int, (5,), 235),
    (z.bytes_to_hex, ([1.5], " "), 747),
    (z.bytes_to_hex, ([1], None), 748),
    (z.hex_to_bytes, ("0x10", ""), 760),
    (z.hex_to_bytes, ("1,zz", ","), 757),
    (z.hex_to_bytes, ("100", ","), 762),
])
def test_failing_step_is_named_in_the_traceback(func, args, line):
    exc = raised(func, *args)
    assert module_entries(exc) == [(f"zoru_doziv.{func.__name__}", line)]


def test_callback_errors_appear_below_the_entry_of_the_module():
    class Bad:
        def __bool__(self):
            raise KeyError("inner")

    exc = raised(z.bool_list_2_int, [Bad()])
    names = [frame.name for frame in traceback.extract_tb(exc.__traceback__)]
    assert names.index("zoru_doziv.bool_list_2_int") < names.index("__bool__")
    assert module_entries(exc) == [("zoru_doziv.bool_list_2_int", 236)]


# ---- function objects --------------------------------------------------------

def test_defaults_and_qualified_names_of_methods():
    assert z.timestamp_as_filename.__defaults__ == (None, "-")
    assert z.Callback.subscribe.__qualname__ == "Callback.subscribe"
    assert z.ThreadProxy.__dict__["_ThreadProxy__call_at_backstage"].__qualname__ == \
        "ThreadProxy.__call_at_backstage"
    params = inspect.signature(z.ThreadProxy.__init__).parameters
    assert [p.kind for p in params.values()][-2:] == [inspect.Parameter.VAR_POSITIONAL,
                                                     inspect.Parameter.VAR_KEYWORD]


def test_function_attributes():
    f = z.hex_to_bytes
    assert (f.__name__, f.__qualname__, f.__module__) == ("hex_to_bytes", "hex_to_bytes", "zoru_doziv")
    assert f.__doc__ is None
    assert f.__defaults__ is None and f.__kwdefaults__ is None
    assert f.__annotations__ == {"hex_data": "str", "separator": "str", "return": "bytes"}
    assert f.__globals__ is vars(z)
    assert f.__closure__ is None and f.__self__ is None
    assert z.int_2_bool_list.__annotations__ == {"return": z._List[bool]}
    assert z.bytes_to_hex.__annotations__ == {"data": z._Iterable, "separator": "str", "return": "str"}


def test_code_object():
    code = z.bytes_to_hex.__code__
    assert isinstance(code, types.CodeType)
    assert (code.co_name, code.co_filename, code.co_firstlineno) == ("bytes_to_hex", "rozed", 744)
    assert code.co_argcount == 2 and code.co_kwonlyargcount == 0
    assert code.co_varnames[:2] == ("data", "separator")
    assert code.co_flags & 0xF == 3


def test_signature():
    sig = inspect.signature(z.hex_to_bytes)
    assert str(sig) == "(hex_data: 'str', separator: 'str') -> 'bytes'"
    assert list(inspect.signature(z.bool_list_2_int).parameters) == ["bools"]
    assert inspect.isroutine(z.hex_to_bytes)


def test_attributes_are_assignable_and_functions_take_attributes():
    f = z.int_2_bool_list
    saved = f.__name__, f.__qualname__, f.__doc__, f.__module__
    try:
        f.__name__ = "renamed"
        with pytest.raises(TypeError, match="renamed\\(\\) takes exactly 2 positional arguments"):
            f(1)
        f.__qualname__, f.__doc__ = "Q.renamed", "doc"
        assert (f.__qualname__, f.__doc__) == ("Q.renamed", "doc")
        with pytest.raises(TypeError):
            f.__name__ = 3
        f.tag = 5
        assert f.__dict__ == {"tag": 5}
    finally:
        f.__name__, f.__qualname__, f.__doc__, f.__module__ = saved
        f.__dict__.clear()


def test_functions_bind_to_instances_like_python_functions():
    class Holder:
        to_int = z.bool_list_2_int
        to_hex = z.bytes_to_hex

    assert Holder.to_int is z.bool_list_2_int
    with pytest.raises(TypeError, match=r"takes exactly one argument \(2 given\)"):
        Holder().to_int([1])
    bound = Holder().to_hex
    assert isinstance(bound, types.MethodType) and bound.__func__ is z.bytes_to_hex
    assert inspect.signature(bound).parameters.keys() == {"separator"}


def test_functions_are_vectorcall_method_descriptors():
    # With these flags `obj.method(x)` calls the function directly, making no bound method.
    flags = type(z.hex_to_bytes).__flags__
    method_descriptor, vectorcall = 1 << 17, 1 << 11
    assert flags & method_descriptor and flags & vectorcall


@pytest.mark.parametrize("clone", [lambda f: pickle.loads(pickle.dumps(f)), copy.copy, copy.deepcopy])
def test_functions_copy_and_pickle_by_reference(clone):
    assert clone(z.bytes_to_hex) is z.bytes_to_hex


def test_functions_take_part_in_garbage_collection():
    f = z.hex_to_bytes
    assert gc.is_tracked(f)
    assert vars(z) in gc.get_referents(f)

    # A cycle through a function's attribute dict is reclaimed once broken from outside.
    class Owner:
        pass

    owner = Owner()
    owner.func = f
    f.owner = owner
    del f.owner
    del owner
    gc.collect()
    assert not [o for o in gc.get_objects() if type(o) is Owner]


def test_printed_form_and_help():
    assert repr(z.hex_to_bytes).startswith("<function hex_to_bytes at 0x")
    import pydoc
    page = pydoc.render_doc(z, renderer=pydoc.plaintext)

    def hex_to_bytes(hex_data: "str", separator: "str") -> "bytes":
        pass

    assert pydoc.plaintext.document(hex_to_bytes).splitlines()[0] in page


# ---- the module ----------------------------------------------------------------

PUBLIC_IN_ORDER = [
    "XLSXSheet", "XLSSheet", "ExcelSheet", "XLSXBook", "XLSBook", "ExcelBook", "FileSystemObserver",
    "int_2_bool_list", "bool_list_2_int", "Callback", "timestamp", "timestamp_as_filename",
    "format_exception", "print_exception", "StrState", "load_a_list_of_dict_from_xlsx",
    "load_a_dict_of_dict_from_xlsx", "get_the_best_value", "get_middle_value", "make_filename_valid",
    "ThreadProxy", "CIDict", "Progress", "enum_members", "enum_member_values", "enum_member_names",
    "make_enum_instance_from_name", "binary_search", "cmp", "bytes_to_hex", "hex_to_bytes",
]
IMPORTED_IN_ORDER = [
    "_datetime", "Enum", "_load_xlsx", "_BookXLSX", "_XLSXSheetNative", "lt", "_path", "_sys", "_Thread",
    "_Lock", "_Event", "_now", "_traceback", "_Callable", "_Tuple", "_Iterable", "_Optional", "_List",
    "_Dict", "_Union", "_FSObserver", "_FileSystemEventHandler", "_load_xls", "_BookXLS", "_XLSSheetNative",
]


def test_namespace_is_complete_and_in_order():
    keys = list(vars(z))
    standard = ["__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__"]
    assert keys == standard + ["__builtins__"] + IMPORTED_IN_ORDER + PUBLIC_IN_ORDER + ["__test__"]
    star = {}
    exec("from zoru_doziv import *", star)
    del star["__builtins__"]
    assert sorted(star) == sorted(PUBLIC_IN_ORDER + ["Enum", "lt"])
    assert len(star) == 33
    assert z.__test__ == {}


def test_imported_names_are_the_objects_of_their_modules():
    import datetime, enum, operator, os, threading, time, typing
    import openpyxl, xlrd, watchdog.events, watchdog.observers
    assert z.__builtins__ is __import__("builtins")
    assert z._datetime is datetime.datetime and z.Enum is enum.Enum and z.lt is operator.lt
    assert z._path is os.path and z._sys is sys and z._now is time.time
    assert (z._Thread, z._Lock, z._Event) == (threading.Thread, threading.Lock, threading.Event)
    assert z._List is typing.List and z._Union is typing.Union
    assert z._load_xlsx is openpyxl.load_workbook and z._load_xls is xlrd.open_workbook
    assert z._FSObserver is watchdog.observers.Observer
    assert z._FileSystemEventHandler is watchdog.events.FileSystemEventHandler
    assert z.__doc__ is None


def test_second_import_gives_the_same_module_without_running_again():
    out = run_python("""
        import sys, importlib
        import zoru_doziv as first
        first.marker = 1
        del sys.modules["zoru_doziv"]
        import zoru_doziv as second
        print(second is first, second.marker, importlib.reload(second) is first, second.marker)
    """)
    assert out == "True 1 True 1"


def test_no_runtime_warning_on_the_matching_interpreter():
    out = run_python("""
        import warnings
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            import zoru_doziv
        print(len([w for w in caught if issubclass(w.category, RuntimeWarning)]))
    """)
    assert out == "0"


def test_missing_package_fails_the_import_with_an_init_entry():
    out = run_python("""
        import sys, traceback
        sys.modules["xlrd"] = None
        try:
            import zoru_doziv
        except ImportError as exc:
            entries = [(f.name, f.lineno) for f in traceback.extract_tb(exc.__traceback__) if f.filename == "rozed"]
            print(entries, "zoru_doziv" in sys.modules)
    """)
    assert out == "[('init zoru_doziv', 16)] False"


def test_missing_name_in_an_imported_module():
    out = run_python("""
        import operator
        del operator.lt
        try:
            import zoru_doziv
        except ImportError as exc:
            print(exc)
    """)
    assert out == "cannot import name lt"


def test_only_the_entry_point_is_exported():
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not available")
    listing = subprocess.run([nm, "-D", "--defined-only", z.__file__], capture_output=True, text=True,
                             check=True).stdout
    assert [line.split()[-1] for line in listing.splitlines() if line.strip()] == ["PyInit_zoru_doziv"]


# ---- reference counts -----------------------------------------------------------

@pytest.mark.parametrize("func, args, kwargs, error", [
    (z.hex_to_bytes, ("01",), {}, TypeError),
    (z.hex_to_bytes, (), {"hex_data": "01", "sep": ""}, TypeError),
    (z.int_2_bool_list, (1,), {"integer": 1}, TypeError),
    (z.bool_list_2_int, (), {"bools": [1]}, TypeError),
    (z.hex_to_bytes, (b"01", ""), {}, TypeError),
])
def test_binding_errors_leak_nothing(no_leak, func, args, kwargs, error):
    no_leak(func, *args, raises=error, **kwargs)


def test_functools_wraps_and_weak_references():
    import functools
    import weakref
    wrapper = functools.wraps(z.hex_to_bytes)(lambda *args: None)
    assert (wrapper.__name__, wrapper.__qualname__, wrapper.__module__) == ("hex_to_bytes", "hex_to_bytes",
                                                                           "zoru_doziv")
    assert wrapper.__annotations__ == z.hex_to_bytes.__annotations__
    if hasattr(inspect, "get_annotations"):
        assert inspect.get_annotations(wrapper) == inspect.get_annotations(z.hex_to_bytes)
    assert weakref.ref(z.hex_to_bytes)() is z.hex_to_bytes


def annotations_outcome(func, action):
    """What action(func) leaves: (its annotations, its __annotate__ or "-"), or the error."""
    try:
        action(func)
        return func.__annotations__, getattr(func, "__annotate__", "-") is None
    except Exception as error:
        return type(error), str(error)


@pytest.fixture
def restored_annotations():
    """Puts back the annotations of the functions a test passes to it."""
    saved = []

    def keep(func):
        saved.append((func, func.__annotations__, getattr(func, "__annotate__", None)))
        return func

    yield keep
    for func, annotations, annotate in saved:
        func.__annotations__ = annotations
        if annotate is not None:
            func.__annotate__ = annotate


def python_cmp(a: object, b: object) -> int:
    pass


def set_annotations(value):
    def action(func):
        func.__annotations__ = value
    return action


def delete_attribute(name):
    def action(func):
        delattr(func, name)
    return action


@pytest.mark.parametrize("action", [
    set_annotations({"x": int}), set_annotations(None), set_annotations([1]), delete_attribute("__annotations__"),
], ids=["dict", "None", "list", "delete"])
def test_annotations_can_be_replaced_and_deleted_as_on_python_functions(action, restored_annotations):
    expected = annotations_outcome(python_cmp, action)
    assert annotations_outcome(restored_annotations(z.cmp), action) == expected


@pytest.mark.skipif(sys.version_info < (3, 14), reason="__annotate__ exists from 3.14")
def test_annotate_gives_wrappers_and_annotationlib_the_annotations():
    import annotationlib
    import functools
    func = z.load_a_list_of_dict_from_xlsx
    wrapper = functools.wraps(func)(lambda *args: None)
    assert wrapper.__annotations__ == func.__annotations__ == func.__annotate__(annotationlib.Format.VALUE)
    for format in annotationlib.Format:
        if format is not annotationlib.Format.VALUE_WITH_FAKE_GLOBALS:
            assert (annotationlib.get_annotations(wrapper, format=format)
                    == annotationlib.get_annotations(func, format=format))
    strings = annotationlib.get_annotations(func, format=annotationlib.Format.STRING)
    assert strings["sheet"] == annotationlib.type_repr(func.__annotations__["sheet"])
    assert z.cmp.__annotate__ is z.cmp.__annotate__
    assert z.Callback.__init__.__annotations__ == {} and z.Callback.__init__.__annotate__ is None


@pytest.mark.skipif(sys.version_info < (3, 14), reason="__annotate__ exists from 3.14")
@pytest.mark.parametrize("value", [5, "delete", None, lambda format: {"x": int}])
def test_annotate_is_replaced_as_on_python_functions(value, restored_annotations):
    def python_function(a: int):
        pass

    def replace(func):
        if value == "delete":
            del func.__annotate__
        else:
            func.__annotate__ = value

    def outcome(func):
        before = func.__annotations__
        after = annotations_outcome(func, replace)
        return "kept" if after[0] == before else after

    assert outcome(restored_annotations(z.make_filename_valid)) == outcome(python_function)


def test_second_interpreter_is_refused():
    try:
        import _interpreters  # noqa: F401
        module = "_interpreters"
    except ImportError:
        pytest.importorskip("_xxsubinterpreters")
        module = "_xxsubinterpreters"
    out = run_python(f"""
        import {module} as interpreters
        import zoru_doziv
        interp = interpreters.create()
        try:
            # Older releases raise the failure, newer ones return a description of it.
            print(interpreters.run_string(interp, "import zoru_doziv").formatted)
        except Exception as exc:
            print(exc)
        finally:
            interpreters.destroy(interp)
    """)
    assert "ImportError" in out
    if sys.version_info < (3, 12):
        assert out.endswith("Interpreter change detected - this module can only be loaded into one "
                            "interpreter per process.")
    else:  # the interpreter's own refusal of a module that declares no support
        assert out.endswith("module zoru_doziv does not support loading in subinterpreters")


@pytest.mark.parametrize("flags, expected", [((), "AssertionError"), (("-O",), "ValueError")])
def test_assertions_are_skipped_in_optimised_mode(flags, expected):
    out = run_python("""
        import openpyxl, zoru_doziv
        sheet = zoru_doziv.XLSXSheet(openpyxl.Workbook().active)
        try:
            sheet.get_cell_value(-1, 0)
        except Exception as exc:
            print(type(exc).__name__)
    """, *flags)
    assert out == expected


def test_classes_are_ordinary_python_classes():
    import watchdog.events
    assert type(z.FileSystemObserver) is type(watchdog.events.FileSystemEventHandler)
    assert z.FileSystemObserver.__bases__ == (watchdog.events.FileSystemEventHandler,)
    assert z.ThreadProxy.__module__ == "zoru_doziv" and z.ThreadProxy.__doc__
    assert z.XLSXSheet.__doc__ is None

    class Derived(z.Callback):
        pass

    Derived().subscribe(print)
    count = lambda: sum(1 for o in gc.get_objects() if type(o) is type and o.__name__ == "Derived")
    assert count() == 1
    del Derived
    gc.collect()
    assert count() == 0


# ---- sources ---------------------------------------------------------------------

SOURCE_ROOT = pathlib.Path(__file__).resolve().parent.parent / "src"


def first_standard_header(path, seen=None):
    """The first <header> that compiling `path` includes, following "..." includes."""
    seen = set() if seen is None else seen
    for line in path.read_text().splitlines():
        included = re.match(r'\s*#\s*include\s*([<"])([^>"]+)[>"]', line)
        if not included:
            continue
        kind, name = included.groups()
        if kind == "<":
            return name
        if name not in seen:
            seen.add(name)
            found = first_standard_header(SOURCE_ROOT / name, seen)
            if found:
                return found
    return None


@pytest.mark.skipif(not SOURCE_ROOT.is_dir(), reason="needs the source tree")
def test_every_source_includes_python_before_any_standard_header():
    # 3.15 warns about redefined feature macros otherwise.
    sources = sorted(SOURCE_ROOT.rglob("*.cpp")) + sorted(SOURCE_ROOT.rglob("*.hpp"))
    assert sources
    late = {str(path.relative_to(SOURCE_ROOT)): first_standard_header(path) for path in sources}
    assert {path: header for path, header in late.items() if header not in ("Python.h", None)} == {}


# ---- interpreter exit ------------------------------------------------------------

DAEMON_LOOPS = {
    "callback dispatch": """
        callback = zoru_doziv.Callback()
        callback.subscribe(lambda *args, **kwargs: sum(range(50)))
        work = lambda: callback(1, k=2)
    """,
    "format_exception": "work = lambda: zoru_doziv.format_exception(0)",
    "table loader": "work = lambda: zoru_doziv.load_a_list_of_dict_from_xlsx(XLSX)",
}


@pytest.mark.parametrize("setup", DAEMON_LOOPS.values(), ids=DAEMON_LOOPS.keys())
def test_exit_while_daemon_threads_are_inside_module_calls(setup, tmp_path):
    # The main thread returns while four daemon threads loop on module calls that
    # run Python code; the interpreter ends them as it exits.
    path = tmp_path / "small.xlsx"
    book = __import__("openpyxl").Workbook()
    for row in (["a", "b"], [1, 2], [3, 4]):
        book.active.append(row)
    book.save(path)
    code = textwrap.dedent(f"""
        import threading, time, zoru_doziv
        XLSX = {str(path)!r}
    """) + textwrap.dedent(setup) + textwrap.dedent("""
        def loop():
            while True:
                work()
        for _ in range(4):
            threading.Thread(target=loop, daemon=True).start()
        time.sleep(0.2)
    """)
    runs = [subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            for _ in range(5)]
    for run in runs:
        _, err = run.communicate(timeout=120)
        assert run.returncode == 0, err.decode(errors="replace")


# ---- defaults assigned by callers -----------------------------------------------

def python_cmp_with_body(a, b):
    return (a > b) - (a < b)


@pytest.mark.parametrize("defaults", [(1, 2), (5,), (9, 8, 7), None, ()], ids=repr)
@pytest.mark.parametrize("args", [(), (3,), (3, 4)], ids=repr)
def test_assigned_defaults_bind_as_on_python_functions(defaults, args):
    def outcome(func):
        saved = func.__defaults__
        func.__defaults__ = defaults
        try:
            return func(*args)
        except TypeError:
            return TypeError
        finally:
            func.__defaults__ = saved

    assert outcome(z.cmp) == outcome(python_cmp_with_body)


@pytest.mark.parametrize("attribute, value", [
    ("__defaults__", [1]), ("__defaults__", "ab"), ("__kwdefaults__", [1]), ("__kwdefaults__", {"a": 1}),
    ("__kwdefaults__", None),
])
def test_defaults_accept_what_python_functions_accept(attribute, value):
    def outcome(func):
        saved = getattr(func, attribute)
        try:
            setattr(func, attribute, value)
            result = getattr(func, attribute)
            delattr(func, attribute)
            return result, getattr(func, attribute)
        except TypeError as error:
            return str(error)
        finally:
            setattr(func, attribute, saved)

    assert outcome(z.cmp) == outcome(python_cmp_with_body)


def test_defaults_replaced_while_binding_stay_alive():
    # A keyword that compares equal runs code that replaces __defaults__ while
    # the call binds its arguments; the call keeps the defaults it started with.
    class Sneaky(str):
        def __eq__(self, other):
            z.cmp.__defaults__ = (0,)
            return str.__eq__(self, other)

        __hash__ = str.__hash__

    saved = z.cmp.__defaults__
    try:
        z.cmp.__defaults__ = (object(), 2)
        assert z.cmp(**{Sneaky("a"): 1}) == -1  # b from the defaults the call began with
        assert z.cmp.__defaults__ == (0,)
    finally:
        z.cmp.__defaults__ = saved


# ---- lines in "rozed" ------------------------------------------------------------

def definition_lines(obj):
    """The definition lines of a function, or of every function of a class."""
    if isinstance(obj, type):
        lines = []
        for member in vars(obj).values():
            lines += definition_lines(getattr(member, "fget", None) or getattr(member, "__func__", member))
        return lines
    code = getattr(obj, "__code__", None)
    return [code.co_firstlineno] if code is not None and code.co_filename == "rozed" else []


def test_functions_are_laid_out_as_one_source_file_in_namespace_order():
    spans = [(name, min(lines), max(lines)) for name in PUBLIC_IN_ORDER
             if (lines := definition_lines(getattr(z, name)))]
    assert len(spans) == len(PUBLIC_IN_ORDER)
    overlapping = [(before[0], after[0]) for before, after in zip(spans, spans[1:]) if before[2] >= after[1]]
    assert overlapping == []


# ---- fuzzing of argument binding ---------------------------------------------
# Random calls of module functions of every calling kind, each against a Python
# function with the same parameters. The Python function decides whether the
# arguments bind and to what; the module function must then either give what
# it gives when called with those bound values in order, or raise the
# TypeError that the module's binding rules word for the first fault. Errors
# the interpreter raises before any function runs (a repeated keyword across
# two `**` mappings, a keyword that is not a string) must be the same for both.
# Only functions whose bodies change nothing outside the objects made for the
# call are used.

import ctypes  # noqa: E402

from hypothesis import given, settings, strategies as fuzz  # noqa: E402


class KeyText(str):
    """A keyword that is a str subclass: it binds by its text."""


# Python functions with the parameters of the module functions. Each returns
# what it was given: the values of its parameters in order, its `*args` tuple
# (or None) and its `**kwargs` dict (or None).
def py_bool_list_2_int(bools, /):
    return [bools], None, None


def py_key_converter(key, /):
    return [key], None, None


def py_self_only(self, /):
    return [self], None, None


def py_all(cls, /):
    return [cls], None, None


def py_cmp(a, b):
    return [a, b], None, None


def py_make_filename_valid(filename, char_map=None, default=""):
    return [filename, char_map, default], None, None


def py_get_the_best_value(lower, upper, values):
    return [lower, upper, values], None, None


def py_format_exception(skip_level=0):
    return [skip_level], None, None


def py_get(self, __key, default=None):
    return [self, __key, default], None, None


def py_get_percentage(self, level, quantize=None):
    return [self, level, quantize], None, None


def py_dispatch(self, *args, **kwargs):
    return [self], args, kwargs


def py_cidict_init(self, **kwargs):
    return [self], None, kwargs


def py_update(self, __m, **kwargs):
    return [self, __m], None, kwargs


def py_thread_proxy_init(self, startup_at_once, func, *args, **kwargs):
    return [self, startup_at_once, func], args, kwargs


def echo(*args, **kwargs):
    return args, kwargs


class EchoClass:
    __new__ = echo


def proxy_state(proxy):
    return [getattr(proxy, "_ThreadProxy__" + name) for name in ("func", "args", "kwargs", "thread")]


def filled_cidict():
    return z.CIDict(alpha=1, b=None)


def echoing_callback():
    callback = z.Callback()
    callback.subscribe(echo)
    return callback


VALUES = [0, 1, -1, 2, 7, 1.5, "", "a", "B", "x.txt", None, True, False, (), (1, 0), (0, 1, 1), ("a", 2)]
FALSY = [0, "", None, False, (), 0.0]


class BindingCase:
    """One way of calling a module function: `make()` gives the callable, its
    Python twin and the number of leading parameters that the callable supplies
    itself (the instance of a bound method, the class of a class method, the
    new object of a class call), each call on fresh objects."""

    def __init__(self, name, module_function, python_function, make, observe=lambda result: result,
                 values=VALUES, through_class=False):
        self.name = name
        self.through_class = through_class
        self.module_function = module_function
        self.python_function = python_function
        self.make = make
        self.observe = observe
        self.values = values

    def __repr__(self):
        return self.name


def plain(module_function, python_function):
    return lambda: (module_function, python_function, 0)


def through_class(cls, python_function):
    # The twin is a class too, so that the interpreter's own class-call steps
    # come first for both; its `__new__` returns what it bound.
    twin = type(cls.__name__ + "Twin", (), {"__new__": python_function})
    return lambda: (cls, twin, 1)


def through_instance(make_instance, method_name, python_function):
    def make():
        instance = make_instance()
        return getattr(instance, method_name), types.MethodType(python_function, instance), 1
    return make


BINDING_FUZZ_CASES = [
    # single-argument functions
    BindingCase("bool_list_2_int", z.bool_list_2_int, py_bool_list_2_int,
                plain(z.bool_list_2_int, py_bool_list_2_int)),
    BindingCase("static method through the class", z.CIDict.key_converter, py_key_converter,
                plain(z.CIDict.key_converter, py_key_converter)),
    BindingCase("self-only method through an instance", z.Callback.unsubscribe_all, py_self_only,
                through_instance(z.Callback, "unsubscribe_all", py_self_only)),
    BindingCase("self-only method through the class", z.Callback.unsubscribe_all, py_self_only,
                plain(z.Callback.unsubscribe_all, py_self_only), values=VALUES + ["callback"]),
    BindingCase("class method", z.StrState.__dict__["all"].__func__, py_all,
                lambda: (z.StrState.all, types.MethodType(py_all, z.StrState), 1)),
    # positional-or-keyword parameters, with and without defaults
    BindingCase("cmp", z.cmp, py_cmp, plain(z.cmp, py_cmp)),
    BindingCase("make_filename_valid", z.make_filename_valid, py_make_filename_valid,
                plain(z.make_filename_valid, py_make_filename_valid)),
    BindingCase("float parameters", z.get_the_best_value, py_get_the_best_value,
                plain(z.get_the_best_value, py_get_the_best_value)),
    BindingCase("only defaults", z.format_exception, py_format_exception,
                plain(z.format_exception, py_format_exception)),
    BindingCase("method through an instance", z.CIDict.get, py_get,
                through_instance(filled_cidict, "get", py_get)),
    BindingCase("method through the class", z.CIDict.get, py_get,
                plain(z.CIDict.get, py_get), values=VALUES + ["cidict"]),
    BindingCase("method with a default through an instance", z.Progress.get_percentage, py_get_percentage,
                through_instance(z.Progress, "get_percentage", py_get_percentage)),
    # *args and **kwargs
    BindingCase("*args and **kwargs through an instance", z.Callback.__call__, py_dispatch,
                through_instance(echoing_callback, "__call__", py_dispatch)),
    BindingCase("*args and **kwargs through the class", z.Callback.__call__, py_dispatch,
                plain(z.Callback.__call__, py_dispatch), values=VALUES + ["callback"]),
    BindingCase("only **kwargs, by calling the class", z.CIDict.__init__, py_cidict_init,
                through_class(z.CIDict, py_cidict_init), observe=dict, through_class=True),
    BindingCase("parameter and **kwargs through an instance", z.CIDict.update, py_update,
                through_instance(z.CIDict, "update", py_update)),
    # startup_at_once is false whatever binds to it: no thread is started.
    BindingCase("parameters, *args and **kwargs, by calling the class", z.ThreadProxy.__init__,
                py_thread_proxy_init,
                through_class(z.ThreadProxy, py_thread_proxy_init),
                observe=proxy_state, values=FALSY, through_class=True),
]


def binding_rule_error(func, given_positionally, keywords):
    """The TypeError text that the module's binding rules give for a call of
    `func` with that many positional arguments (a bound instance included) and
    these keyword names, or None when the call binds."""
    name = func.__name__
    code = func.__code__
    params = code.co_varnames[:code.co_argcount]
    has_varargs, has_varkw = bool(code.co_flags & 4), bool(code.co_flags & 8)
    defaults = len(func.__defaults__ or ())
    if len(params) == 1 and not defaults and not has_varargs and not has_varkw:
        if keywords:
            return f"{name}() takes no keyword arguments"
        if given_positionally != 1:
            return f"{name}() takes exactly one argument ({given_positionally} given)"
        return None

    def count_error(word, expected, given):
        return (f"{name}() takes {word} {expected} positional argument{'' if expected == 1 else 's'}"
                f" ({given} given)")

    if given_positionally > len(params) and not has_varargs:
        return count_error("at most" if defaults else "exactly", len(params), given_positionally)
    filled = [index < given_positionally for index in range(len(params))]
    for keyword in keywords:
        if not isinstance(keyword, str):
            return f"{name}() keywords must be strings"
        if keyword in params:
            index = params.index(keyword)
            if filled[index]:
                return f"{name}() got multiple values for keyword argument '{keyword}'"
            filled[index] = True
        elif not has_varkw:
            return f"{name}() got an unexpected keyword argument '{keyword}'"
    required = len(params) - defaults
    for index in range(required):
        if not filled[index]:
            return count_error("exactly" if not defaults and not has_varargs else "at least", required, index)
    return None


HAS_VECTORCALL = hasattr(ctypes.pythonapi, "PyObject_Vectorcall")  # exported from 3.11


def vectorcall(func, args, keywords):
    """Calls `func` as C code does: keyword names in a tuple beside the values,
    which may repeat a name or hold names that are not strings."""
    entry = ctypes.pythonapi.PyObject_Vectorcall
    entry.argtypes = [ctypes.py_object, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p]
    entry.restype = ctypes.py_object
    values = list(args) + [value for _, value in keywords]
    stack = (ctypes.py_object * max(len(values), 1))(*values)
    kwnames = tuple(name for name, _ in keywords)
    return entry(func, ctypes.cast(stack, ctypes.c_void_p), len(args), id(kwnames) if kwnames else None)


def keyword_mappings(keywords):
    """The keywords as `**` mappings: a new mapping starts at each repeated name."""
    mappings = [{}]
    for name, value in keywords:
        if name in mappings[-1]:
            mappings.append({})
        mappings[-1][name] = value
    return mappings


def call_with_syntax(func, args, keywords):
    """func(*args, **m1, **m2): the interpreter sees a name repeated across the two."""
    first, *rest = keyword_mappings(keywords)
    if not rest:
        return func(*args, **first)
    (second,) = rest
    return func(*args, **first, **second)


def outcome(call, observe=lambda result: result):
    """("result", observed value) or ("error", type, text, module traceback entries)."""
    try:
        result = call()
    except Exception as exc:  # noqa: BLE001 - every failure is part of the outcome
        return ("error", type(exc), str(exc), module_entries(exc))
    return ("result", observe(result))


def function_text(func):
    """How the interpreter names a callable in its own call errors."""
    return f"{func.__module__}.{func.__qualname__}()"


@fuzz.composite
def binding_calls(draw, case, routes):
    code = case.python_function.__code__
    names = list(code.co_varnames[:code.co_argcount + bool(code.co_flags & 4) + bool(code.co_flags & 8)])
    stand_ins = {"callback": echoing_callback, "cidict": filled_cidict}
    value = fuzz.sampled_from(case.values).map(lambda v: stand_ins[v]() if v in stand_ins else v)
    route = draw(fuzz.sampled_from(routes))
    keyword = fuzz.sampled_from(names + ["x", "Default", "kwargs", "args"]) | fuzz.sampled_from(names).map(KeyText)
    if route == "vectorcall":
        keyword = keyword | fuzz.sampled_from([1, None, b"a", ("a",)])
    else:
        keyword = keyword | fuzz.sampled_from([1, None])
    args = draw(fuzz.lists(value, max_size=len(names) + 2))
    keywords = draw(fuzz.lists(fuzz.tuples(keyword, value), max_size=len(names) + 2))
    return route, args, keywords


def check_binding(case, route, args, keywords):
    if route == "vectorcall":
        call = vectorcall
        if case.through_class:
            # A class call gathers the keywords in a dict first: the last of a repeated name counts.
            keywords = list(dict(keywords).items())
    else:
        call = call_with_syntax
        keywords = [pair for mapping in keyword_mappings(keywords)[:2] for pair in mapping.items()]
    module_callable, python_callable, supplied = case.make()

    # Errors of the call itself, before any function binds.
    sink = EchoClass if case.through_class else echo
    route_checks = route == "syntax" or case.through_class
    if route_checks and outcome(lambda: call(sink, args, keywords))[0] == "error":
        expected = outcome(lambda: call(python_callable, args, keywords))
        got = outcome(lambda: call(module_callable, args, keywords))
        assert expected[:2] == got[:2] == ("error", TypeError)
        assert (got[2].replace(function_text(module_callable), "f()")
                == expected[2].replace(function_text(python_callable), "f()"))
        return

    python_outcome = outcome(lambda: call(python_callable, args, keywords))
    got = outcome(lambda: call(module_callable, args, keywords), case.observe)
    rule_error = binding_rule_error(case.module_function, supplied + len(args), [k for k, _ in keywords])
    # The rules accept exactly what a Python function accepts.
    assert (rule_error is None) == (python_outcome[0] == "result"), python_outcome
    if rule_error is not None:
        assert python_outcome[1] is TypeError
        assert got[:3] == ("error", TypeError, rule_error)
        single_argument = "takes no keyword" in rule_error or "takes exactly one argument" in rule_error
        definition = (f"zoru_doziv.{case.module_function.__qualname__}", case.module_function.__code__.co_firstlineno)
        assert got[3] == ([] if single_argument else [definition])
        return

    # Bound: the same as a call with the bound values in parameter order.
    values, varargs, varkw = python_outcome[1]
    again, _, _ = case.make()
    in_order = values[supplied:] + list(varargs or ())
    expected = outcome(lambda: again(*in_order, **(varkw or {})), case.observe)
    assert got == expected


@pytest.mark.parametrize("case", BINDING_FUZZ_CASES, ids=repr)
def test_twins_have_the_same_parameters(case):
    # Single-argument functions take their argument only by position.
    expected = inspect.signature(case.python_function)
    got = inspect.signature(case.module_function).replace(return_annotation=inspect.Signature.empty)
    got = got.replace(parameters=[
        p.replace(annotation=inspect.Parameter.empty,
                  kind=(inspect.Parameter.POSITIONAL_ONLY if len(got.parameters) == 1
                        and p.default is inspect.Parameter.empty and p.kind is p.POSITIONAL_OR_KEYWORD
                        else p.kind))
        for p in got.parameters.values()])
    assert got == expected


@pytest.mark.parametrize("case", BINDING_FUZZ_CASES, ids=repr)
@settings(max_examples=120, deadline=None)
@given(data=fuzz.data())
def test_binding_fuzzed_with_syntax_calls(case, data):
    check_binding(case, *data.draw(binding_calls(case, ["syntax"])))


@pytest.mark.skipif(not HAS_VECTORCALL, reason="PyObject_Vectorcall is exported from 3.11")
@pytest.mark.parametrize("case", BINDING_FUZZ_CASES, ids=repr)
@settings(max_examples=120, deadline=None)
@given(data=fuzz.data())
def test_binding_fuzzed_with_keyword_name_tuples(case, data):
    check_binding(case, *data.draw(binding_calls(case, ["vectorcall"])))
