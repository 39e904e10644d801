"""Worksheet and workbook wrappers and the table loaders, on real workbook files."""
import ast
import datetime
import inspect
import io
import random
import subprocess
import sys
import textwrap
import traceback
import typing
import warnings
import zipfile

import openpyxl
import pytest
import xlrd
import openpyxl.worksheet._reader as reader_module
from openpyxl.worksheet._read_only import ReadOnlyWorksheet
from openpyxl.worksheet._reader import WorkSheetParser

import zoru_doziv as z
from conftest import last_entry, module_entries, observed, write_raw_workbook

# openpyxl flags get_sheet_names/get_sheet_by_name as deprecated; the module uses them.
pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning", "ignore::UserWarning")

PEOPLE = [["Name", "City"], ["Ann", "Oslo"], ["Bob", "Rome"], None, ["Eve", "Kyiv"]]


def outcome(func, *args, **kwargs):
    """The result, or the type of the exception raised."""
    try:
        return plain(func(*args, **kwargs))
    except Exception as error:  # noqa: BLE001 - compared by type
        return type(error)


def plain(value):
    """Values with their types (1, 1.0 and True differ); formula objects, which
    compare by identity, by their contents."""
    if isinstance(value, list):
        return [plain(item) for item in value]
    if isinstance(value, tuple):
        return tuple(plain(item) for item in value)
    if isinstance(value, dict):
        return {plain(key): plain(item) for key, item in value.items()}
    if hasattr(value, "__dict__") and type(value).__module__.startswith("openpyxl"):
        return (type(value).__name__, sorted(vars(value).items()))
    return (type(value).__name__, value)


def by_contents(value):
    """Formula objects compare by identity; compare them by their contents."""
    if isinstance(value, list):
        return [by_contents(item) for item in value]
    if hasattr(value, "__dict__") and type(value).__module__.startswith("openpyxl"):
        return (type(value).__name__, sorted(vars(value).items()))
    return value


def iter_rows_extent(sheet):
    """How far openpyxl's iter_rows() reaches: its last row with a cell, its widest row."""
    rows = columns = 0
    for position, row in enumerate(sheet.iter_rows(values_only=True), start=1):
        if row:
            rows, columns = position, max(columns, len(row))
    return rows, columns


def cell_by_cell_dump(sheet):
    """What dump_content reads, by openpyxl's own calls: sheet.cell(r, c).value for
    every row and column, the column count read again for every row; a count that
    a read-only sheet does not record comes from its iter_rows() extent."""
    extent = []

    def count(reported, index):
        if reported is not None:
            return reported
        extent[:] = extent or iter_rows_extent(sheet)
        return extent[index]

    return [[sheet.cell(row + 1, column + 1).value for column in range(count(sheet.max_column, 1))]
            for row in range(count(sheet.max_row, 0))]


def observed_plainly(func, *args, **kwargs):
    """observed() with the result made comparable by plain()."""
    result, caught = observed(func, *args, **kwargs)
    return plain(result), caught


class PassThroughSheet(z.ExcelSheet):
    """An override of get_cell_value: dump_content must call it for every cell."""

    def get_cell_value(self, row, column):
        return super().get_cell_value(row, column)


@pytest.fixture
def cell_calls(monkeypatch):
    """Replaces openpyxl's read-only `cell` by a recording pass-through, so that
    the loaders read cell by cell through it."""
    original = ReadOnlyWorksheet.cell
    calls = []

    def cell(self, row, column, value=None):
        calls.append((row, column))
        return original(self, row, column, value)

    monkeypatch.setattr(ReadOnlyWorksheet, "cell", cell)
    return calls


@pytest.fixture
def source_opens(monkeypatch):
    """Counts how often the loaders open a sheet's XML (once per pass over it)."""
    opens = []
    load = openpyxl.load_workbook

    def counting_load(*args, **kwargs):
        book = load(*args, **kwargs)
        archive_open = book._archive.open
        book._archive.open = lambda *a, **k: opens.append(a[0]) or archive_open(*a, **k)
        return book

    monkeypatch.setattr(z, "_load_xlsx", counting_load)
    return opens


# ---- module namespace, signatures and annotations -----------------------------

def test_names_stand_in_namespace_order():
    names = list(vars(z))
    classes = ["XLSXSheet", "XLSSheet", "ExcelSheet", "XLSXBook", "XLSBook", "ExcelBook"]
    positions = [names.index(name) for name in classes + ["load_a_list_of_dict_from_xlsx",
                                                          "load_a_dict_of_dict_from_xlsx"]]
    assert positions == sorted(positions)
    assert positions[:6] == list(range(positions[0], positions[0] + 6))
    for name in classes:
        cls = getattr(z, name)
        assert cls.__bases__ == (object,) and type(cls) is type and cls.__doc__ is None
        assert cls.__module__ == "zoru_doziv"


UNION_SHEETS = typing.Union[openpyxl.worksheet.worksheet.Worksheet, xlrd.sheet.Sheet, z.XLSSheet, z.XLSXSheet]


@pytest.mark.parametrize("func, annotations, defaults", [
    (z.XLSXSheet.__init__, {"sheet": openpyxl.worksheet.worksheet.Worksheet}, None),
    (z.XLSXSheet.get_cell_value, {"row": "int", "column": "int"}, None),
    (z.XLSXSheet.set_cell_value, {"row": "int", "column": "int"}, None),
    (z.XLSXSheet.native_handle.fget, {"return": openpyxl.worksheet.worksheet.Worksheet}, None),
    (z.XLSXSheet.row_count.fget, {"return": "int"}, None),
    (z.XLSSheet.__init__, {"sheet": xlrd.sheet.Sheet}, None),
    (z.XLSSheet.native_handle.fget, {"return": xlrd.sheet.Sheet}, None),
    (z.XLSSheet.column_count.fget, {"return": "int"}, None),
    (z.ExcelSheet.__init__, {"sheet": UNION_SHEETS}, None),
    (z.ExcelSheet.native_handle.fget, {}, None),
    (z.ExcelSheet.dump_content, {"return": typing.List[typing.List]}, None),
    (z.XLSXBook.__init__, {"filename": "str", "read_only": bool}, (False,)),
    (z.XLSXBook.sheet_names.fget, {"return": typing.List[str]}, None),
    (z.XLSXBook.get_sheet, {"sheet_id": typing.Union[str, int]}, None),
    (z.XLSBook.__init__, {"filename": "str"}, None),
    (z.XLSBook.sheet_count.fget, {"return": "int"}, None),
    (z.ExcelBook.__init__, {"filename": "str", "read_only": bool}, (False,)),
    (z.ExcelBook.get_sheet, {"sheet_id": typing.Union[str, int], "return": z.ExcelSheet}, None),
    (z.ExcelBook.dump_sheet_content_of_book, {"sheet_id": typing.Union[str, int], "filename": "str"}, None),
    (z.load_a_list_of_dict_from_xlsx, {"xlsx_name": "str", "sheet": typing.Union[int, str],
                                       "column_count": "int", "row_count": "int",
                                       "return": typing.List[dict]}, (0, 0, 0)),
    (z.load_a_dict_of_dict_from_xlsx, {"xlsx_name": "str", "sheet": typing.Union[int, str],
                                       "column_count": "int", "row_count": "int",
                                       "key": typing.Union[int, str],
                                       "return": typing.Dict[str, dict]}, (0, 0, 0, 0)),
])
def test_annotations_and_defaults(func, annotations, defaults):
    assert func.__annotations__ == annotations
    assert list(func.__annotations__) == list(annotations)
    assert func.__defaults__ == defaults


def test_member_kinds_and_qualified_names():
    assert isinstance(vars(z.ExcelBook)["dump_sheet_content_of_book"], staticmethod)
    for cls, props in [(z.XLSXSheet, ["native_handle", "row_count", "column_count"]),
                       (z.ExcelSheet, ["native_handle", "row_count", "column_count"]),
                       (z.XLSXBook, ["sheet_names", "sheet_count"]), (z.ExcelBook, ["sheet_count", "sheet_names"])]:
        for prop in props:
            member = vars(cls)[prop]
            assert isinstance(member, property) and member.fset is None and member.fdel is None
    assert z.XLSSheet.get_cell_value.__qualname__ == "XLSSheet.get_cell_value"
    assert z.ExcelBook.dump_sheet_content_of_book.__qualname__ == "ExcelBook.dump_sheet_content_of_book"
    def same_leading_parameters(xlsx_name: "str", sheet: typing.Union[int, str] = 0, column_count: "int" = 0):
        pass

    leading = str(inspect.signature(same_leading_parameters))[:-1]
    assert str(inspect.signature(z.load_a_list_of_dict_from_xlsx)).startswith(leading)


# ---- worksheet wrappers ---------------------------------------------------------

@pytest.fixture
def worksheet():
    book = openpyxl.Workbook()
    sheet = book.active
    for row in [["a", "b", "c"], [1, 2, 3]]:
        sheet.append(row)
    return sheet


def test_xlsx_sheet_reads_and_writes_one_based_cells(worksheet):
    wrapper = z.XLSXSheet(worksheet)
    assert wrapper._XLSXSheet__sheet is worksheet and wrapper.native_handle is worksheet
    assert vars(wrapper) == {"_XLSXSheet__sheet": worksheet}
    assert wrapper.get_cell_value(0, 0) == "a" and wrapper.get_cell_value(row=1, column=2) == 3
    assert wrapper.set_cell_value(2, 0, "new") is None
    assert worksheet.cell(3, 1).value == "new"
    assert (wrapper.row_count, wrapper.column_count) == (3, 3)
    with pytest.raises(AttributeError):
        wrapper.row_count = 3


class RecordingSheet:
    """Records every attribute touched: shows a refused index never reaches the sheet."""

    def __init__(self):
        self.touched = []

    def __getattr__(self, name):
        self.touched.append(name)
        raise AttributeError(name)


@pytest.mark.parametrize("method, args", [("get_cell_value", (-1, 0)), ("get_cell_value", (0, -1)),
                                          ("set_cell_value", (-1, 0, 5)), ("set_cell_value", (0, -2, 5))])
def test_xlsx_sheet_asserts_non_negative_indexes(method, args):
    sheet = RecordingSheet()
    with pytest.raises(AssertionError) as excinfo:
        getattr(z.XLSXSheet(sheet), method)(*args)
    assert excinfo.value.args == () and sheet.touched == []
    line = 30 if method == "get_cell_value" else 34
    assert last_entry(excinfo) == ("rozed", f"zoru_doziv.XLSXSheet.{method}", line)


def test_column_is_compared_only_after_row_passed():
    class Row:
        def __ge__(self, other):
            return False

    class Column:
        def __ge__(self, other):
            raise RuntimeError("column compared")

    with pytest.raises(AssertionError):
        z.XLSXSheet(RecordingSheet()).get_cell_value(Row(), Column())


def test_optimised_mode_skips_the_assertion():
    code = ("import openpyxl, zoru_doziv as z\n"
            "sheet = openpyxl.Workbook().active\n"
            "try:\n    z.XLSXSheet(sheet).get_cell_value(-1, 0)\n"
            "except ValueError as e:\n    print('ValueError', e)\n")
    result = subprocess.run([sys.executable, "-O", "-c", code], capture_output=True, text=True, check=True)
    assert result.stdout.strip() == "ValueError Row or column values must be at least 1"


def test_xlsx_sheet_takes_any_object_until_used():
    wrapper = z.XLSXSheet(42)
    with pytest.raises(AttributeError):
        wrapper.get_cell_value(0, 0)


def test_xls_sheet_reads_zero_based_and_refuses_writes(make_xls):
    book = xlrd.open_workbook(make_xls({"S": [["a", 1.5], ["b", 2.0]]}))
    sheet = book.sheet_by_index(0)
    wrapper = z.XLSSheet(sheet)
    assert wrapper.native_handle is sheet and (wrapper.row_count, wrapper.column_count) == (2, 2)
    assert wrapper.get_cell_value(0, 0) == "a" and wrapper.get_cell_value(1, 1) == 2.0
    assert wrapper.get_cell_value(-1, 0) == sheet.cell(-1, 0).value == "b"  # no check, xlrd's own indexing
    with pytest.raises(NotImplementedError) as excinfo:
        wrapper.set_cell_value(0, 0, 1)
    assert excinfo.value.args == ("Writing to XLS is not supported by this library.",)
    assert last_entry(excinfo) == ("rozed", "zoru_doziv.XLSSheet.set_cell_value", 66)
    with pytest.raises(TypeError, match=r"set_cell_value\(\) takes exactly 4 positional arguments \(3 given\)"):
        wrapper.set_cell_value(0, 0)
    with pytest.raises(IndexError):
        wrapper.get_cell_value(5, 0)


def test_excel_sheet_chooses_its_inner_wrapper(worksheet, make_xls):
    xls_sheet = xlrd.open_workbook(make_xls({"S": [["x"]]})).sheet_by_index(0)
    over_xlsx = z.ExcelSheet(worksheet)
    assert type(over_xlsx._ExcelSheet__sheet) is z.XLSXSheet and over_xlsx.native_handle is worksheet
    over_xls = z.ExcelSheet(xls_sheet)
    assert type(over_xls._ExcelSheet__sheet) is z.XLSSheet and over_xls.native_handle is xls_sheet
    wrapper = z.XLSXSheet(worksheet)
    assert z.ExcelSheet(wrapper)._ExcelSheet__sheet is wrapper
    assert over_xlsx.get_cell_value(1, 1) == 2 and over_xls.get_cell_value(0, 0) == "x"
    over_xlsx.set_cell_value(0, 0, "z")
    assert worksheet["A1"].value == "z"
    with pytest.raises(NotImplementedError):
        over_xls.set_cell_value(0, 0, 1)
    with pytest.raises(AssertionError):
        over_xlsx.get_cell_value(-1, 0)


@pytest.mark.parametrize("make_bad", [lambda ws: z.ExcelSheet(ws), lambda ws: "sheet", lambda ws: None])
def test_excel_sheet_refuses_other_objects(worksheet, make_bad):
    bad = make_bad(worksheet)
    with pytest.raises(TypeError) as excinfo:
        z.ExcelSheet(bad)
    assert excinfo.value.args == ("Invalid sheet type.",)
    assert last_entry(excinfo) == ("rozed", "zoru_doziv.ExcelSheet.__init__", 78)


def test_excel_sheet_looks_up_package_classes_at_call_time(monkeypatch, worksheet):
    class Fake:
        pass

    monkeypatch.setattr(z, "_XLSXSheetNative", Fake)
    with pytest.raises(TypeError, match="Invalid sheet type."):
        z.ExcelSheet(worksheet)
    assert type(z.ExcelSheet(Fake())._ExcelSheet__sheet) is z.XLSXSheet


def test_dump_content_edges(worksheet):
    class Sized(z.XLSXSheet):
        rows, columns = 0, 0
        row_count = property(lambda self: self.rows)
        column_count = property(lambda self: self.columns)

    inner = Sized(worksheet)
    assert z.ExcelSheet(inner).dump_content() == []
    inner.rows = 2
    assert z.ExcelSheet(inner).dump_content() == [[], []]
    assert z.ExcelSheet(worksheet).dump_content() == [["a", "b", "c"], [1, 2, 3]]


def test_dump_content_goes_through_overrides(worksheet):
    class Doubled(z.ExcelSheet):
        def get_cell_value(self, row, column):
            return (row, column)

    assert Doubled(worksheet).dump_content() == [[(0, 0), (0, 1), (0, 2)], [(1, 0), (1, 1), (1, 2)]]


# ---- workbook wrappers ----------------------------------------------------------

@pytest.fixture
def three_sheets(make_xlsx):
    return make_xlsx({"First": [["a"]], "Second": [["b"]], "Data": [["c", 1]]})


def test_xlsx_book_lists_selects_and_saves(three_sheets, tmp_path):
    book = z.XLSXBook(three_sheets)
    assert book._XLSXBook__book.read_only is False
    assert book.sheet_names == ["First", "Second", "Data"] and book.sheet_count == 3
    assert book.get_sheet(2).get_cell_value(0, 1) == 1
    assert book.get_sheet(True).get_cell_value(0, 0) == "b"
    assert book.get_sheet("First").native_handle.title == "First"
    book.get_sheet(0).set_cell_value(4, 4, "saved")
    target = str(tmp_path / "copy.xlsx")
    assert book.save(target) is None
    assert openpyxl.load_workbook(target)["First"]["E5"].value == "saved"
    assert z.XLSXBook(three_sheets, read_only=True)._XLSXBook__book.read_only is True


@pytest.mark.parametrize("sheet_id, error, message", [
    (3, ValueError, "Sheet index out of range: 3"),
    (-1, ValueError, "Sheet index out of range: -1"),
    (1.0, TypeError, "sheet_id must be an integer for sheet index or a string for sheet name."),
    (None, TypeError, "sheet_id must be an integer for sheet index or a string for sheet name."),
])
def test_xlsx_book_refuses_bad_sheet_ids(three_sheets, sheet_id, error, message):
    with pytest.raises(error) as excinfo:
        z.XLSXBook(three_sheets).get_sheet(sheet_id)
    assert excinfo.value.args == (message,)
    assert last_entry(excinfo)[1:] == ("zoru_doziv.XLSXBook.get_sheet", 125 if error is ValueError else 128)


def test_xls_book(make_xls, tmp_path):
    path = make_xls({"One": [["a"]], "Two": [["b", 2]]})
    book = z.XLSBook(path)
    assert book.sheet_names == ["One", "Two"] and book.sheet_count == 2
    assert book.get_sheet("Two").get_cell_value(0, 1) == 2.0
    assert book.get_sheet(-1).native_handle.name == xlrd.open_workbook(path).sheet_by_index(-1).name == "Two"
    with pytest.raises(IndexError):
        book.get_sheet(5)
    with pytest.raises(xlrd.XLRDError):
        book.get_sheet("Three")
    with pytest.raises(TypeError, match="sheet_id must be an integer"):
        book.get_sheet(1.0)
    with pytest.raises(AttributeError) as excinfo:
        book.save(str(tmp_path / "out.xls"))
    assert excinfo.value.args == ("Saving XLS book is not supported by this library. Use XLSX instead.",)
    assert not (tmp_path / "out.xls").exists()
    with pytest.raises(TypeError, match=r"Argument 'filename' has incorrect type \(expected str, got int\)"):
        book.save(5)
    with pytest.raises(TypeError, match="unexpected keyword argument 'read_only'"):
        z.XLSBook(path, read_only=True)


def test_excel_book_opens_by_extension(three_sheets, make_xls):
    assert z.ExcelBook(three_sheets)._ExcelBook__book._XLSXBook__book.read_only is False
    assert z.ExcelBook(three_sheets, True)._ExcelBook__book._XLSXBook__book.read_only is True
    assert z.ExcelBook(three_sheets, read_only=True)._ExcelBook__book._XLSXBook__book.read_only is True
    xls = z.ExcelBook(make_xls({"S": [["v"]]}), read_only=True)
    assert type(xls._ExcelBook__book) is z.XLSBook and xls.sheet_names == ["S"] and xls.sheet_count == 1
    book = z.ExcelBook(three_sheets)
    sheet = book.get_sheet("Data")
    assert type(sheet) is z.ExcelSheet and type(sheet._ExcelSheet__sheet) is z.XLSXSheet
    assert book.sheet_count == 3 and sheet.get_cell_value(0, 0) == "c"
    with pytest.raises(AttributeError, match="Saving XLS book"):
        xls.save("x.xls")


@pytest.mark.parametrize("name, shown", [("a.XLSX", ".XLSX"), ("data", ""), ("report.csv", ".csv"),
                                         ("macro.xlsm", ".xlsm"), (".xlsx", ""), ("a.Xls", ".Xls")])
def test_excel_book_refuses_other_extensions(name, shown):
    with pytest.raises(TypeError) as excinfo:
        z.ExcelBook(name)
    assert excinfo.value.args == (f'Invalid extend file name: {shown}. It must be ".xls" or ".xlsx".',)
    assert last_entry(excinfo) == ("rozed", "zoru_doziv.ExcelBook.__init__", 171)


def test_excel_book_argument_tests(three_sheets):
    import pathlib
    for bad, kind in [(three_sheets.encode(), "bytes"), (pathlib.Path(three_sheets), type(pathlib.Path()).__name__)]:
        with pytest.raises(TypeError, match=rf"expected str, got {kind}"):
            z.ExcelBook(bad)
    with pytest.raises(TypeError) as excinfo:
        z.ExcelBook(None)
    assert last_entry(excinfo)[1:] == ("zoru_doziv.ExcelBook.__init__", 165)


def test_dump_sheet_content_of_book(three_sheets, make_xls):
    expected = z.ExcelBook(three_sheets, True).get_sheet(2).dump_content()
    assert z.ExcelBook.dump_sheet_content_of_book(2, three_sheets) == expected == [["c", 1]]
    assert z.ExcelBook(three_sheets).dump_sheet_content_of_book("Data", three_sheets) == expected
    xls = make_xls({"S": [["a", None, 1], [None, "b"]]})
    assert z.ExcelBook.dump_sheet_content_of_book(0, xls) == [["a", "", 1.0], ["", "b", ""]]
    with pytest.raises(FileNotFoundError) as excinfo:
        z.ExcelBook.dump_sheet_content_of_book(0, three_sheets + ".missing.xlsx")
    assert module_entries(excinfo)[:3] == [("zoru_doziv.ExcelBook.dump_sheet_content_of_book", 192),
                                           ("zoru_doziv.ExcelBook.__init__", 169),
                                           ("zoru_doziv.XLSXBook.__init__", 111)]


# ---- table loaders ---------------------------------------------------------------

@pytest.fixture
def people(make_xlsx):
    return make_xlsx({"People": PEOPLE, "Data": [["k", "v"], ["x", 1]]})


ANN = {"Name": "Ann", "City": "Oslo"}
BOB = {"Name": "Bob", "City": "Rome"}


@pytest.mark.parametrize("kwargs, expected", [
    ({}, [ANN, BOB]),
    ({"column_count": 1}, [{"Name": "Ann"}, {"Name": "Bob"}]),
    ({"column_count": 5}, [ANN, BOB]),
    ({"column_count": -3}, [ANN, BOB]),
    ({"row_count": 1}, [ANN]),
    ({"row_count": -1}, []),
    ({"sheet": 1}, [{"k": "x", "v": 1}]),
    ({"sheet": "Data"}, [{"k": "x", "v": 1}]),
])
def test_list_loader(people, kwargs, expected):
    assert z.load_a_list_of_dict_from_xlsx(people, **kwargs) == expected


@pytest.mark.parametrize("key, expected", [
    (0, {"Ann": ANN, "Bob": BOB}), ("City", {"Oslo": ANN, "Rome": BOB}), (1, {"Oslo": ANN, "Rome": BOB}),
    (True, {"Oslo": ANN, "Rome": BOB}), (-1, {"Oslo": ANN, "Rome": BOB}),
])
def test_dict_loader_keys(people, key, expected):
    result = z.load_a_dict_of_dict_from_xlsx(people, key=key)
    assert result == expected and list(result) == list(expected)
    assert z.load_a_dict_of_dict_from_xlsx(people, row_count=-1, key=key) == {}


@pytest.mark.parametrize("key, error, line", [(1.5, TypeError, 418), (None, TypeError, 418),
                                              ("Age", ValueError, 416), (2, IndexError, 436)])
def test_dict_loader_key_errors(people, key, error, line):
    with pytest.raises(error) as excinfo:
        z.load_a_dict_of_dict_from_xlsx(people, 0, 0, 0, key)
    if error is TypeError:
        assert excinfo.value.args == ('Argument "key" must be an object of int or str.',)
    assert last_entry(excinfo) == ("rozed", "zoru_doziv.load_a_dict_of_dict_from_xlsx", line)


def test_header_and_table_end_rules(make_xlsx):
    path = make_xlsx({
        "NoHeader": [[None, "B"], ["x", "y"], ["z", "w"]],
        "Blank": [["A", " ", "C"], ["1", "2", "3"], ["", "5", "6"]],
        "Sparse": [["A", "B", "C"], ["first", None, None], [None, "gap"], ["after", "x"]],
        "Duplicates": [["K", "V", "K"], ["a", 1, "b"], ["a", 2, "c"]],
        "NoneKey": [["K", "V"], ["a", None], ["b", 2]],
    })
    load = z.load_a_list_of_dict_from_xlsx
    assert load(path, "NoHeader") == [{}, {}]
    with pytest.raises(IndexError):
        z.load_a_dict_of_dict_from_xlsx(path, "NoHeader")
    with pytest.raises(ValueError) as caught:
        z.load_a_dict_of_dict_from_xlsx(path, "NoHeader", key="B")
    with pytest.raises(ValueError) as missing_from_list:
        [].index("B")
    assert str(caught.value) == str(missing_from_list.value)
    assert load(path, "Blank") == [{"A": "1", " ": "2", "C": "3"}]
    assert load(path, "Sparse") == [{"A": "first", "B": None, "C": None}]
    records = load(path, "Duplicates")
    assert records == [{"K": "b", "V": 1}, {"K": "c", "V": 2}] and list(records[0]) == ["K", "V"]
    assert z.load_a_dict_of_dict_from_xlsx(path, "Duplicates", key="V") == {1: {"K": "b", "V": 1},
                                                                            2: {"K": "c", "V": 2}}
    # the key is the row's first value, not the record's entry under the first header
    assert z.load_a_dict_of_dict_from_xlsx(path, "Duplicates") == {"a": {"K": "c", "V": 2}}
    with pytest.raises(ValueError) as excinfo:
        z.load_a_dict_of_dict_from_xlsx(path, "NoneKey", key=1)
    assert excinfo.value.args == ("None key found.",)
    assert last_entry(excinfo)[2] == 438


def text_cell(ref, text):
    return f'<c r="{ref}" t="inlineStr"><is><t>{text}</t></is></c>'


def test_empty_string_rules(make_raw_xlsx):
    # openpyxl writes no cell for "", so these cells are written by hand
    path = make_raw_xlsx(
        '<row r="1">' + text_cell("A1", "K") + text_cell("B1", "V") + text_cell("C1", "") + text_cell("D1", "W")
        + '</row><row r="2">' + text_cell("A2", "a") + text_cell("B2", "") + text_cell("D2", "x")
        + '</row><row r="3">' + text_cell("A3", "b") + text_cell("B3", "y")
        + '</row><row r="4">' + text_cell("A4", "") + text_cell("B4", "z")
        + '</row><row r="5">' + text_cell("A5", "c") + '</row>', "A1:D5")
    assert z.load_a_list_of_dict_from_xlsx(path) == [{"K": "a", "V": ""}, {"K": "b", "V": "y"}]
    assert z.load_a_dict_of_dict_from_xlsx(path, key="V") == {"": {"K": "a", "V": ""}, "y": {"K": "b", "V": "y"}}
    assert z.ExcelBook.dump_sheet_content_of_book(0, path)[3] == ["", "z", None, None]


def test_loader_argument_and_package_errors(people):
    with pytest.raises(TypeError, match=r"Argument 'xlsx_name' has incorrect type \(expected str, got bytes\)"):
        z.load_a_list_of_dict_from_xlsx(people.encode())
    with pytest.raises(TypeError, match=r"takes at most 5 positional arguments \(6 given\)"):
        z.load_a_dict_of_dict_from_xlsx(people, 0, 0, 0, 0, 0)
    with pytest.raises(IndexError):
        z.load_a_list_of_dict_from_xlsx(people, 7)
    with pytest.raises(KeyError) as excinfo:
        z.load_a_list_of_dict_from_xlsx(people, "Nope")
    assert last_entry(excinfo)[1:] == ("zoru_doziv.load_a_list_of_dict_from_xlsx", 356)
    with pytest.raises(TypeError) as excinfo:
        z.load_a_list_of_dict_from_xlsx(people, column_count="3")
    assert last_entry(excinfo)[2] == 359
    with pytest.raises(TypeError) as excinfo:  # range(2.5) once a data row exists
        z.load_a_list_of_dict_from_xlsx(people, column_count=2.5)
    assert last_entry(excinfo)[2] == 373


def test_loaders_read_formula_results(tmp_path):
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.append(["A", "B"])
    sheet.append([1, "=A2*2"])
    path = str(tmp_path / "formula.xlsx")
    book.save(path)
    # openpyxl stores no cached result: data-only mode gives None, not the formula text.
    assert z.load_a_list_of_dict_from_xlsx(path) == [{"A": 1, "B": None}]
    assert z.ExcelBook.dump_sheet_content_of_book(0, path)[1] == [1, "=A2*2"]


# ---- one streaming pass against the cell-by-cell reading ---------------------------

TABLE_LAYOUTS = {
    "sparse": [["H1", "H2", "H3", "H4"], ["a", None, 3], [None] * 4, ["b", 2, None, 4]],
    "gap_in_header": [["H1", None, "H3"], ["a", "b", "c"], ["d", "e", "f"]],
    "empty_first_cell": [["H1", "H2"], ["a", 1], [None, 2], ["c", 3]],
    "rows_missing": [["H1", "H2"], ["a", 1], None, None, ["far", 2]],
    "wide": [[f"C{i}" for i in range(30)], list(range(30)), [None] * 29 + ["last"]],
    "empty": [],
}
LIMITS = [{}, {"column_count": 1}, {"column_count": 2, "row_count": 1}, {"row_count": -1},
          {"column_count": -2, "row_count": 2}]


@pytest.fixture
def layouts(make_xlsx):
    return make_xlsx(TABLE_LAYOUTS, name="layouts.xlsx")


@pytest.mark.parametrize("layout", sorted(TABLE_LAYOUTS))
def test_one_pass_equals_cell_by_cell_on_layouts(layouts, layout, monkeypatch):
    def reads():
        return ([observed_plainly(z.load_a_list_of_dict_from_xlsx, layouts, layout, **limits) for limits in LIMITS],
                [observed_plainly(z.load_a_dict_of_dict_from_xlsx, layouts, layout, key=key) for key in (0, "H2", -1)])

    fast = reads()
    sheet = openpyxl.load_workbook(layouts, read_only=True)[layout]
    fast_dump = observed_plainly(z.ExcelSheet(z.XLSXSheet(sheet)).dump_content)
    assert fast_dump == observed_plainly(PassThroughSheet(z.XLSXSheet(sheet)).dump_content)
    assert fast_dump == observed_plainly(cell_by_cell_dump, sheet)
    force_cell_by_cell(monkeypatch)
    assert fast == reads()
    assert isinstance(fast_dump[0], list) and all(isinstance(result, list) for result, _ in fast[0])


RAW_SHEETS = {
    # rows out of order and repeated: `cell` answers from the first row numbered at least the one asked for
    "unordered": ('<row r="1"><c r="A1" t="inlineStr"><is><t>K</t></is></c>'
                  '<c r="B1" t="inlineStr"><is><t>V</t></is></c></row>'
                  '<row r="3"><c r="A3"><v>3</v></c><c r="B3"><v>30</v></c></row>'
                  '<row r="2"><c r="A2"><v>2</v></c></row>'
                  '<row r="3"><c r="A3"><v>99</v></c></row>'
                  '<row r="4"><c r="A4"><v>4</v></c><c r="B4"><v>40</v></c><c r="B4"><v>41</v></c></row>',
                  "A1:B4"),
    # no row or cell numbers at all, and no dimension
    "unnumbered": ('<row><c t="inlineStr"><is><t>K</t></is></c><c t="inlineStr"><is><t>V</t></is></c></row>'
                   '<row><c><v>1</v></c><c><v>10</v></c></row><row><c><v>2</v></c></row>', None),
    # the dimension claims fewer rows and columns than the data has
    "small_dimension": ('<row r="1"><c r="A1" t="inlineStr"><is><t>K</t></is></c>'
                        '<c r="B1" t="inlineStr"><is><t>V</t></is></c><c r="C1" t="inlineStr"><is><t>W</t></is></c>'
                        '</row><row r="2"><c r="A2"><v>1</v></c><c r="C2"><v>5</v></c></row>'
                        '<row r="5"><c r="A5"><v>7</v></c></row>', "A1:B2"),
    # empty strings end the header row and the table
    "empty_strings": ('<row r="1"><c r="A1" t="inlineStr"><is><t>K</t></is></c>'
                      '<c r="B1" t="inlineStr"><is><t>V</t></is></c><c r="C1" t="inlineStr"><is><t/></is></c></row>'
                      '<row r="2"><c r="A2"><v>1</v></c><c r="B2" t="inlineStr"><is><t/></is></c></row>'
                      '<row r="3"><c r="A3" t="inlineStr"><is><t/></is></c><c r="B3"><v>2</v></c></row>',
                      "A1:C3"),
    # no dimension, and cells out of column order: iter_rows() measures a row up to its last cell in the file
    "unordered_cells": ('<row r="1"><c r="C1" t="inlineStr"><is><t>W</t></is></c>'
                        '<c r="A1" t="inlineStr"><is><t>K</t></is></c></row>'
                        '<row r="2"><c r="B2"><v>5</v></c></row>', None),
    # a dimension that gives the columns only, and one that gives the rows only
    "columns_only_dimension": ('<row r="1"><c r="A1" t="inlineStr"><is><t>K</t></is></c>'
                               '<c r="B1" t="inlineStr"><is><t>V</t></is></c></row>'
                               '<row r="3"><c r="A3"><v>1</v></c><c r="D3"><v>2</v></c></row>', "A:C"),
    "rows_only_dimension": ('<row r="1"><c r="A1" t="inlineStr"><is><t>K</t></is></c>'
                            '<c r="B1" t="inlineStr"><is><t>V</t></is></c></row>'
                            '<row r="2"><c r="A2"><v>1</v></c><c r="C2"><v>2</v></c></row>'
                            '<row r="4"><c r="E4"><v>3</v></c></row>', "1:3"),
    # row numbers no sheet can have: beyond any integer type, zero and negative
    "odd_row_numbers": ('<row r="1"><c r="A1" t="inlineStr"><is><t>K</t></is></c>'
                        '<c r="B1" t="inlineStr"><is><t>V</t></is></c></row>'
                        '<row r="0"><c><v>7</v></c></row><row r="-3"><c><v>8</v></c></row>'
                        '<row r="2"><c r="A2"><v>1</v></c></row>'
                        '<row r="100000000000000000000"><c><v>9</v></c></row>', "A1:B3"),
    # data rows start below a missing row 2
    "late_rows": ('<row r="1"><c r="B1" t="inlineStr"><is><t>V</t></is></c>'
                  '<c r="A1" t="inlineStr"><is><t>K</t></is></c></row>'
                  '<row r="3"><c r="A3"><v>1</v></c></row>', "A1:B3"),
}


@pytest.mark.parametrize("layout", sorted(RAW_SHEETS))
def test_one_pass_equals_cell_by_cell_on_unusual_files(make_raw_xlsx, layout, monkeypatch):
    data, dimension = RAW_SHEETS[layout]
    path = make_raw_xlsx(data, dimension)
    sheet = openpyxl.load_workbook(path, read_only=True).worksheets[0]
    calls = [(z.load_a_list_of_dict_from_xlsx, {}), (z.load_a_list_of_dict_from_xlsx, {"column_count": 1}),
             (z.load_a_dict_of_dict_from_xlsx, {"key": "V"}), (z.load_a_dict_of_dict_from_xlsx, {"key": -1})]
    fast = [observed_plainly(func, path, **kwargs) for func, kwargs in calls]
    fast_dump = observed_plainly(z.ExcelSheet(z.XLSXSheet(sheet)).dump_content)
    slow_dump = observed_plainly(PassThroughSheet(z.XLSXSheet(sheet)).dump_content)
    by_cell = observed_plainly(cell_by_cell_dump, sheet)
    monkeypatch.setattr(ReadOnlyWorksheet, "cell", lambda self, *args: ReadOnlyWorksheet._get_cell(self, *args))
    slow = [observed_plainly(func, path, **kwargs) for func, kwargs in calls]
    assert fast == slow
    assert fast_dump == slow_dump == by_cell
    assert isinstance(fast_dump[0], list)
    fresh = openpyxl.load_workbook(path, read_only=True).worksheets[0]
    assert (sheet.max_row, sheet.max_column) == (fresh.max_row, fresh.max_column)  # the dump measured, not resized


def test_patched_cell_is_called_for_every_value(layouts, source_opens, cell_calls):
    assert z.load_a_list_of_dict_from_xlsx(layouts, "empty_first_cell") == [{"H1": "a", "H2": 1}]
    assert cell_calls == [(1, 1), (1, 2), (1, 3), (2, 1), (2, 1), (2, 2), (3, 1)]
    assert len(source_opens) == len(cell_calls)


def test_one_pass_opens_each_sheet_once(layouts, source_opens):
    assert len(z.load_a_list_of_dict_from_xlsx(layouts, "wide")) == 1
    assert z.load_a_dict_of_dict_from_xlsx(layouts, "sparse", key="H3") == {3: {"H1": "a", "H2": None, "H3": 3, "H4": None}}
    sheet_parts = [name for name in source_opens if "worksheets/" in name]
    assert len(sheet_parts) == 2
    book = openpyxl.load_workbook(layouts, read_only=True)
    opens = []
    archive_open = book._archive.open
    book._archive.open = lambda *a, **k: opens.append(a) or archive_open(*a, **k)
    assert len(z.ExcelSheet(z.XLSXSheet(book["wide"])).dump_content()) == 3 and len(opens) == 1
    assert len(PassThroughSheet(z.XLSXSheet(book["wide"])).dump_content()) == 3 and len(opens) == 1 + 3 * 30


def test_patched_packages_are_followed(layouts, monkeypatch):
    original = ReadOnlyWorksheet._get_cell

    class Marked:
        def __init__(self, value):
            self.value = ("marked", value)

    def marked_cell(self, row, column):
        cell = original(self, row, column)
        return cell if cell.value is None else Marked(cell.value)

    monkeypatch.setattr(ReadOnlyWorksheet, "_get_cell", marked_cell)
    records = z.load_a_list_of_dict_from_xlsx(layouts, "empty_first_cell")
    assert records == [{("marked", "H1"): ("marked", "a"), ("marked", "H2"): ("marked", 1)}]
    sheet = openpyxl.load_workbook(layouts, read_only=True)["gap_in_header"]
    assert z.ExcelSheet(z.XLSXSheet(sheet)).dump_content()[0] == [("marked", "H1"), None, ("marked", "H3")]
    monkeypatch.undo()
    sheet.cell = lambda row, column: Marked(row * 10 + column)
    assert z.ExcelSheet(z.XLSXSheet(sheet)).dump_content()[1] == [("marked", 21), ("marked", 22), ("marked", 23)]


def test_wrapped_cell_patched_before_first_use_is_followed(layouts):
    # functools.wraps copies openpyxl's names onto the wrapper; it must still count as a patch
    code = ("import functools, openpyxl, zoru_doziv as z\n"
            "from openpyxl.worksheet._read_only import ReadOnlyWorksheet\n"
            "calls = []\n"
            "original = ReadOnlyWorksheet.cell\n"
            "@functools.wraps(original)\n"
            "def cell(self, *args):\n    calls.append(args)\n    return original(self, *args)\n"
            "ReadOnlyWorksheet.cell = cell\n"
            f"records = z.load_a_list_of_dict_from_xlsx({layouts!r}, 'empty_first_cell')\n"
            "print(len(records), len(calls))\n")
    result = subprocess.run([sys.executable, "-W", "ignore", "-c", code], capture_output=True, text=True, check=True)
    assert result.stdout.split() == ["1", "7"]


def test_xls_dump_and_inner_overrides(make_xls, layouts, monkeypatch):
    path = make_xls({"S": [["a", 1, None], [None, "b"], [2.5]]})
    sheet = xlrd.open_workbook(path).sheet_by_index(0)
    expected = [["a", 1.0], ["", "b"], [2.5, ""]]
    assert z.ExcelSheet(sheet).dump_content() == PassThroughSheet(sheet).dump_content() == expected

    class InnerXLS(z.XLSSheet):
        def get_cell_value(self, row, column):
            return ("inner", row, column)

    class InnerXLSX(z.XLSXSheet):
        def get_cell_value(self, row, column):
            return ("inner", row, column)

    assert z.ExcelSheet(InnerXLS(sheet)).dump_content()[1] == [("inner", 1, 0), ("inner", 1, 1)]
    read_only = openpyxl.load_workbook(layouts, read_only=True)["sparse"]
    assert z.ExcelSheet(InnerXLSX(read_only)).dump_content()[0][:2] == [("inner", 0, 0), ("inner", 0, 1)]
    monkeypatch.setattr(xlrd.sheet.Sheet, "cell", lambda self, row, column: xlrd.sheet.Cell(0, (row, column)))
    assert z.ExcelSheet(sheet).dump_content()[2] == [(2, 0), (2, 1)]


def test_loaders_follow_a_rebound_load_function(people, monkeypatch):
    class Book:
        worksheets = [None]

        def get_sheet_by_name(self, name):
            raise LookupError(name)

    monkeypatch.setattr(z, "_load_xlsx", lambda name, **flags: (name, flags) and Book())
    with pytest.raises(LookupError):
        z.load_a_list_of_dict_from_xlsx(people, "x")
    with pytest.raises(AttributeError):
        z.load_a_list_of_dict_from_xlsx(people, 0)


# ---- openpyxl releases, patched parsers and objects of a caller --------------------

RELEASE = tuple(int(part) for part in openpyxl.__version__.split(".")[:3])


def force_cell_by_cell(monkeypatch):
    """A pass-through patch of openpyxl's read-only `cell`: the module then reads
    every value through it, as the cell-by-cell calls do."""
    original = ReadOnlyWorksheet.cell
    monkeypatch.setattr(ReadOnlyWorksheet, "cell", lambda self, *args: original(self, *args))


def module_reads(path):
    """Every whole-sheet read of the module on the first sheet, observed."""
    sheet = openpyxl.load_workbook(path, read_only=True).worksheets[0]
    return [observed_plainly(z.load_a_list_of_dict_from_xlsx, path),
            observed_plainly(z.load_a_dict_of_dict_from_xlsx, path, key=-1),
            observed_plainly(z.load_a_list_of_dict_from_xlsx, path, 0, 2, 2),
            observed_plainly(z.ExcelBook.dump_sheet_content_of_book, 0, path),
            observed_plainly(z.ExcelSheet(z.XLSXSheet(sheet)).dump_content)]


def sheet_part_opens(opens):
    return len([name for name in opens if "worksheets/" in name])


@pytest.fixture
def small_table(make_shared_strings_xlsx):
    return make_shared_strings_xlsx([["H1", "H2", "H3"], ["a", 1, 2.5], ["b", None, "x"], ["c", 3, "a"]])


def cell_with_huge_column(parse_cell):
    def patched(self, element):
        cell = parse_cell(self, element)
        if cell["column"] == 2:
            cell["column"] = 2 ** 62
        return cell
    return patched


def row_numbers_as_floats(parse_row):
    def patched(self, row):
        number, cells = parse_row(self, row)
        return float(number), cells
    return patched


def first_row_skipped(parse):
    def patched(self):
        rows = parse(self)
        next(rows, None)
        yield from rows
    return patched


def marked_numbers(cast_number):
    return lambda value: ("cast", cast_number(value))


PARSER_PATCHES = {
    # the report: a parse_cell that gives column 2**62 made the loaders raise
    # "SystemError: vector::_M_default_append" where the cell calls succeed
    "parse_cell gives a huge column": (WorkSheetParser, "parse_cell", cell_with_huge_column),
    "parse_row gives float row numbers": (WorkSheetParser, "parse_row", row_numbers_as_floats),
    "parse skips a row": (WorkSheetParser, "parse", first_row_skipped),
    "a module-level function of the parser": (reader_module, "_cast_number", marked_numbers),
}


@pytest.mark.parametrize("patch", sorted(PARSER_PATCHES))
def test_patched_parsers_are_followed(small_table, patch, monkeypatch, source_opens):
    owner, name, make = PARSER_PATCHES[patch]
    monkeypatch.setattr(owner, name, make(getattr(owner, name)))
    patched = module_reads(small_table)
    patched_opens = sheet_part_opens(source_opens)
    source_opens.clear()
    force_cell_by_cell(monkeypatch)
    assert patched == module_reads(small_table)
    assert patched_opens == sheet_part_opens(source_opens), "a patched parser must be read through the cell calls"
    assert not any(isinstance(result, tuple) and result[0] in (("type", SystemError), ("type", MemoryError))
                   for result, _ in patched)


class EqualToNothing:
    """Hashes like style id 0, so `0 in date_formats` runs its __eq__: counts the runs."""
    runs = 0

    def __hash__(self):
        return 0

    def __eq__(self, other):
        EqualToNothing.runs += 1
        return False


class CountingList(list):
    reads = 0

    def __getitem__(self, index):
        CountingList.reads += 1
        return super().__getitem__(index)


class CountingFile(io.BytesIO):
    reads = 0

    def read(self, *args):
        CountingFile.reads += 1
        return super().read(*args)


def with_probe_date_format(book):
    book._date_formats = set(book._date_formats) | {EqualToNothing()}
    return book


def with_counting_strings(book):
    for sheet in book.worksheets:
        sheet._shared_strings = CountingList(sheet._shared_strings)
    return book


def with_int_data_only(book):
    book._data_only = int(book._data_only)
    return book


CALLER_OBJECTS = {
    "a date format of a caller": (lambda path, **flags: with_probe_date_format(openpyxl.load_workbook(path, **flags)),
                                  lambda: EqualToNothing.runs),
    "shared strings in a caller's list": (
        lambda path, **flags: with_counting_strings(openpyxl.load_workbook(path, **flags)),
        lambda: CountingList.reads),
    "a caller's file object": (
        lambda path, **flags: openpyxl.load_workbook(CountingFile(open(path, "rb").read()), **flags),
        lambda: CountingFile.reads),
    "data_only of another type": (lambda path, **flags: with_int_data_only(openpyxl.load_workbook(path, **flags)),
                                  lambda: 0),
}


@pytest.mark.parametrize("case", sorted(CALLER_OBJECTS))
def test_objects_of_a_caller_are_read_through_the_cell_calls(small_table, case, monkeypatch):
    # Code of a caller must run as often as the cell calls run it: the module may
    # read in one pass only where no such code can run.
    load, runs = CALLER_OBJECTS[case]

    def reads():
        before = runs()
        sheet = load(small_table, read_only=True).worksheets[0]
        found = [observed_plainly(z.load_a_list_of_dict_from_xlsx, small_table),
                 observed_plainly(z.load_a_dict_of_dict_from_xlsx, small_table, key="H2"),
                 observed_plainly(z.ExcelSheet(z.XLSXSheet(sheet)).dump_content)]
        return found, runs() - before

    monkeypatch.setattr(z, "_load_xlsx", load)
    direct = reads()
    force_cell_by_cell(monkeypatch)
    assert direct == reads()
    assert direct[0][0][0][0] == {("str", "H1"): ("str", "a"), ("str", "H2"): ("int", 1),
                                  ("str", "H3"): ("float", 2.5)}


def test_values_of_a_caller_leave_the_one_pass(make_shared_strings_xlsx, monkeypatch):
    # a header of a caller's type is compared with "" by its own __eq__, which here
    # patches openpyxl: every later cell must come from the patched cell calls
    path = make_shared_strings_xlsx([["K", "V"], ["a", 1], ["b", 2]])
    monkeypatch.setattr(ReadOnlyWorksheet, "cell", ReadOnlyWorksheet.cell)  # restored after the test

    class Marked:
        def __init__(self, row, column):
            self.value = (row, column) if row <= 3 and column <= 2 else None

    class Header(str):
        def __eq__(self, other):
            ReadOnlyWorksheet.cell = lambda sheet, row, column: Marked(row, column)
            return str.__eq__(self, other)

        __hash__ = str.__hash__

    def load(path, **flags):
        book = openpyxl.load_workbook(path, **flags)
        for sheet in book.worksheets:
            sheet._shared_strings = [Header(text) for text in sheet._shared_strings]
        return book

    monkeypatch.setattr(z, "_load_xlsx", load)
    records = z.load_a_list_of_dict_from_xlsx(path)
    assert [list(record.items()) for record in records] == [[("K", (2, 1)), ((1, 2), (2, 2))],
                                                            [("K", (3, 1)), ((1, 2), (3, 2))]]


def run_fresh(code):
    """Runs code in a new interpreter (the module looks at the installed openpyxl
    once per process) and returns what it prints, as Python literals."""
    result = subprocess.run([sys.executable, "-W", "ignore", "-c", textwrap.dedent(code)],
                            capture_output=True, text=True, check=True)
    return [ast.literal_eval(line) for line in result.stdout.splitlines()]


COUNTED_LOAD = """
    import openpyxl, zoru_doziv as z
    opens = []
    def counted(*args, **kwargs):
        book = openpyxl.load_workbook(*args, **kwargs)
        archive_open = book._archive.open
        book._archive.open = lambda name, *a, **k: opens.append(name) or archive_open(name, *a, **k)
        return book
    z._load_xlsx = counted
"""


@pytest.mark.parametrize("change, one_pass", [
    ("", True),
    ("openpyxl.__version__ = '3.1.99'", False),  # a release nobody verified
    # openpyxl's own `_cells_by_row`, changed: the same names and source file, other code
    ("""
     import inspect, textwrap
     from openpyxl.worksheet import _read_only
     source = textwrap.dedent(inspect.getsource(_read_only.ReadOnlyWorksheet._cells_by_row)).split("\\n")
     source.insert(1, "    len(())")
     namespace = {}
     exec(compile("\\n".join(source), _read_only.__file__, "exec"), vars(_read_only), namespace)
     namespace["_cells_by_row"].__qualname__ = "ReadOnlyWorksheet._cells_by_row"
     _read_only.ReadOnlyWorksheet._cells_by_row = namespace["_cells_by_row"]
     """, False),
])
def test_one_pass_only_on_verified_release_code(small_table, change, one_pass):
    code = COUNTED_LOAD + textwrap.indent(textwrap.dedent(change), "    ") + f"""
    print(z.load_a_list_of_dict_from_xlsx({small_table!r}))
    print(len([name for name in opens if "worksheets/" in name]))
    """
    records, sheet_opens = run_fresh(code)
    assert records == z.load_a_list_of_dict_from_xlsx(small_table)
    assert (sheet_opens == 1) is one_pass


@pytest.fixture
def dated(tmp_path):
    """Dates, dates beyond what Python can hold (openpyxl warns and reads #VALUE!)
    and a duration, in a table."""
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.append(["When", "Took"])
    for when, took in [(45000.25, 1.5), (10 ** 12, 0.25), (45001, 2), (-(10 ** 12), 10 ** 9)]:
        sheet.append([when, took])
        sheet.cell(sheet.max_row, 1).number_format = "yyyy-mm-dd hh:mm"
        sheet.cell(sheet.max_row, 2).number_format = "[h]:mm:ss"
    path = tmp_path / "dated.xlsx"
    book.save(path)
    return str(path)


def test_dates_and_warnings_as_the_cell_calls_give_them(dated, monkeypatch):
    fast = module_reads(dated)
    sheet = openpyxl.load_workbook(dated, read_only=True).worksheets[0]
    assert fast[-1] == observed_plainly(cell_by_cell_dump, sheet)
    assert any("outside the limits for dates" in text for _, text in fast[-1][1])
    force_cell_by_cell(monkeypatch)
    assert fast == module_reads(dated)


def test_duration_cells_follow_the_installed_release(dated):
    took = openpyxl.load_workbook(dated, read_only=True).worksheets[0].cell(2, 2).value
    # from 3.1.3 on the read-only worksheet hands the duration formats to its parser
    assert type(took) is (datetime.timedelta if RELEASE >= (3, 1, 3) else datetime.datetime)
    records = z.load_a_list_of_dict_from_xlsx(dated)
    assert type(records[0]["Took"]) is type(took) and records[0]["Took"] == took
    assert z.ExcelBook.dump_sheet_content_of_book(0, dated)[1][1] == took


# ---- third-party sample workbooks ------------------------------------------------

def sample_files():
    from conftest import SAMPLES_DIR
    if SAMPLES_DIR is None:
        return []
    return sorted(p.relative_to(SAMPLES_DIR).as_posix() for p in SAMPLES_DIR.glob("xls*/*.xls*"))


def loaded_or_none(path):
    """The workbook opened read-only, or None where the installed openpyxl cannot
    open it (3.1.1 fails on sheets with defined names of their own)."""
    try:
        return openpyxl.load_workbook(path, read_only=True)
    except Exception:  # noqa: BLE001 - any failure of the package
        return None


def loaded_xlsx_samples():
    """(sample, read-only workbook) for every .xlsx sample the installed openpyxl opens."""
    from conftest import SAMPLES_DIR
    for sample in sample_files():
        if not sample.endswith(".xlsx"):
            continue
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            book = loaded_or_none(SAMPLES_DIR / sample)
        if book:
            yield sample, book


def grid_value(rows, row, column):
    if row - 1 < len(rows) and column - 1 < len(rows[row - 1]):
        return rows[row - 1][column - 1]
    return None


def reference_table(rows, key=None):
    """The table rules read off a grid of values (row 1 holds the headers)."""
    headers, column = [], 1
    while grid_value(rows, 1, column) not in (None, ""):
        headers.append(grid_value(rows, 1, column))
        column += 1
    value_rows, row = [], 2
    while grid_value(rows, row, 1) not in (None, ""):
        value_rows.append([grid_value(rows, row, i + 1) for i in range(len(headers))])
        row += 1
    records = [dict(zip(headers, values)) for values in value_rows]
    if key is None:
        return records
    return {values[key]: record for values, record in zip(value_rows, records)}


def reference_dump_xlsx(book, position):
    sheet = book[book.sheetnames[position]]
    rows, columns = sheet.max_row, sheet.max_column
    if rows is None or columns is None:  # a sheet that records no size reaches as far as iter_rows() goes
        measured_rows, measured_columns = iter_rows_extent(sheet)
        rows = measured_rows if rows is None else rows
        columns = measured_columns if columns is None else columns
    grid = list(sheet.iter_rows(max_row=rows, max_col=columns, values_only=True)) if rows and columns else []
    return [[grid_value(grid, r + 1, c + 1) for c in range(columns)] for r in range(rows)]


def table_grid(book, position):
    sheet = book.worksheets[position]
    sheet.reset_dimensions()
    return list(sheet.iter_rows(values_only=True))


def picked_positions(count):
    """Every sheet; for the workbook of 1024 empty sheets a spread of them."""
    return list(range(count)) if count <= 30 else sorted({0, 1, count // 2, count - 1})


@pytest.mark.parametrize("sample", sample_files())
def test_samples_read_as_the_package_reads_them(samples_dir, sample):
    path = str(samples_dir / sample)
    if sample.endswith(".xls"):
        book = xlrd.open_workbook(path)
        for position in range(book.nsheets):
            sheet = book.sheet_by_index(position)
            expected = [[sheet.cell_value(r, c) for c in range(sheet.ncols)] for r in range(sheet.nrows)]
            assert z.ExcelBook.dump_sheet_content_of_book(position, path) == expected
        return
    if not sample.endswith(".xlsx"):
        with pytest.raises(TypeError, match="Invalid extend file name"):
            z.ExcelBook.dump_sheet_content_of_book(0, path)
        return
    book = loaded_or_none(path)
    if book is None:  # what openpyxl cannot open, the module cannot read either
        error = outcome(openpyxl.load_workbook, path, read_only=True)
        assert outcome(z.ExcelBook.dump_sheet_content_of_book, 0, path) is error
        assert outcome(z.load_a_list_of_dict_from_xlsx, path) is error
        return
    for position in picked_positions(len(book.sheetnames)):
        assert outcome(z.ExcelBook.dump_sheet_content_of_book, position, path) == \
            outcome(reference_dump_xlsx, book, position)
    values_book = openpyxl.load_workbook(path, read_only=True, data_only=True)
    for position in picked_positions(len(book.worksheets)):
        grid = table_grid(values_book, position)
        assert plain(z.load_a_list_of_dict_from_xlsx(path, position)) == plain(reference_table(grid))
        assert outcome(z.load_a_dict_of_dict_from_xlsx, path, position) == outcome(reference_table, grid, key=0)


def small_sample_sheets():
    """(sample, sheet) pairs small enough to read cell by cell in well under a second."""
    pairs = []
    for sample, book in loaded_xlsx_samples():
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            for position, sheet in enumerate(book.worksheets[:5]):
                rows, columns = sheet.max_row, sheet.max_column
                if rows is None or columns is None:
                    rows, columns = iter_rows_extent(sheet)
                if rows <= 120 and rows * rows * columns <= 150_000:
                    pairs.append((sample, position))
    return pairs


@pytest.mark.parametrize("sample, position", small_sample_sheets())
def test_small_samples_one_pass_equals_cell_by_cell(samples_dir, sample, position, monkeypatch):
    path = str(samples_dir / sample)
    sheet = openpyxl.load_workbook(path, read_only=True).worksheets[position]
    results = lambda: [outcome(z.load_a_list_of_dict_from_xlsx, path, position),  # noqa: E731
                       outcome(z.load_a_dict_of_dict_from_xlsx, path, position),
                       outcome(z.load_a_list_of_dict_from_xlsx, path, position, 2, 3)]
    fast = results()
    dumped = outcome(z.ExcelSheet(z.XLSXSheet(sheet)).dump_content)
    assert dumped == outcome(PassThroughSheet(z.XLSXSheet(sheet)).dump_content) == outcome(cell_by_cell_dump, sheet)
    assert isinstance(dumped, list)
    monkeypatch.setattr(ReadOnlyWorksheet, "cell", lambda self, *args: ReadOnlyWorksheet._get_cell(self, *args))
    assert fast == results()


# ---- sheets that record no size ------------------------------------------------------

def unsized_samples():
    return [sample for sample, book in loaded_xlsx_samples()
            if any(sheet.max_row is None for sheet in book.worksheets)]


@pytest.mark.parametrize("sample", unsized_samples())
def test_sheets_without_a_size_are_measured(samples_dir, sample):
    path = str(samples_dir / sample)
    book = openpyxl.load_workbook(path, read_only=True)
    for position, sheet in enumerate(book.worksheets):
        assert (sheet.max_row, sheet.max_column) == (None, None)
        dumped = observed_plainly(z.ExcelSheet(z.XLSXSheet(sheet)).dump_content)
        assert dumped[0] == outcome(z.ExcelBook.dump_sheet_content_of_book, position, path)
        assert dumped[0] == outcome(reference_dump_xlsx, book, position)
        rows, columns = iter_rows_extent(sheet)
        if rows * rows * columns <= 150_000:  # reading cell by cell takes time that grows with rows squared
            assert dumped == observed_plainly(PassThroughSheet(z.XLSXSheet(sheet)).dump_content)
        # the extent is the one openpyxl computes when asked to
        measured = openpyxl.load_workbook(path, read_only=True).worksheets[position]
        measured.calculate_dimension(force=True)
        assert (len(dumped[0]), len(dumped[0][0]) if dumped[0] else 0) == (measured.max_row, measured.max_column)
        wrapper = z.ExcelSheet(z.XLSXSheet(sheet))
        assert (wrapper.row_count, wrapper.column_count) == (None, None)


def test_unsized_sheets_of_other_objects_still_fail(worksheet):
    class Unsized(z.XLSXSheet):
        row_count = property(lambda self: None)

    with pytest.raises(TypeError, match="'NoneType' object cannot be interpreted as an integer"):
        z.ExcelSheet(Unsized(worksheet)).dump_content()


# ---- editable worksheets ---------------------------------------------------------------

def editable_cells(sheet):
    """The worksheet's cells as a dump leaves them: coordinates in order, kinds, values."""
    return ([(key, type(cell).__name__, plain(cell.value)) for key, cell in sheet._cells.items()],
            sheet._current_row, sheet.max_row, sheet.max_column)


def merged_sheet():
    book = openpyxl.Workbook()
    sheet = book.active
    sheet["B2"] = "wide"
    sheet.merge_cells("B2:D3")
    sheet["F5"] = 1.5
    sheet.cell(7, 2)  # an empty cell that exists
    return sheet


def built_sheet():
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.append(["a", None, "c"])
    sheet.cell(4, 6, "far")
    sheet["B9"] = datetime.datetime(2024, 2, 29, 12)
    return sheet


EDITABLE_SHEETS = {
    "empty": lambda: openpyxl.Workbook().active,
    "merged cells": merged_sheet,
    "built in memory": built_sheet,
}


@pytest.mark.parametrize("name", sorted(EDITABLE_SHEETS) + sorted(TABLE_LAYOUTS))
def test_editable_dump_equals_the_cell_calls_and_leaves_the_same_cells(layouts, name):
    def make():
        if name in EDITABLE_SHEETS:
            return EDITABLE_SHEETS[name]()
        return openpyxl.load_workbook(layouts)[name]

    fast_sheet, slow_sheet, own_sheet = make(), make(), make()
    fast = observed_plainly(z.ExcelSheet(fast_sheet).dump_content)
    assert fast == observed_plainly(PassThroughSheet(z.XLSXSheet(slow_sheet)).dump_content)
    assert fast == observed_plainly(cell_by_cell_dump, own_sheet)
    assert editable_cells(fast_sheet) == editable_cells(slow_sheet) == editable_cells(own_sheet)


def test_editable_samples(samples_dir):
    # every sheet of a few samples, opened for editing as ExcelBook opens by default
    for sample in ["xlsx/merge_range.xlsx", "xlsx/complex-styles.xlsx", "xlsx/date.xlsx", "xlsx/formulae.xlsx"]:
        path = str(samples_dir / sample)
        book = z.ExcelBook(path)
        reference = openpyxl.load_workbook(path)
        for position, name in enumerate(reference.sheetnames):
            sheet = reference[name]
            expected = observed_plainly(cell_by_cell_dump, sheet)
            dumped = book.get_sheet(position)
            assert observed_plainly(dumped.dump_content) == expected
            assert editable_cells(dumped.native_handle) == editable_cells(sheet)


def test_editable_dump_follows_patches(worksheet, monkeypatch):
    from openpyxl.worksheet.worksheet import Worksheet
    from openpyxl.styles.styleable import StyleableObject

    class Marked:
        def __init__(self, value):
            self.value = ("marked", value)

    original_cell = Worksheet.cell
    monkeypatch.setattr(Worksheet, "cell", lambda self, row, column: Marked(original_cell(self, row, column).value))
    assert z.ExcelSheet(worksheet).dump_content()[1] == [("marked", 1), ("marked", 2), ("marked", 3)]
    monkeypatch.undo()

    # code that runs while a missing cell is made, and patches `cell` on its third run
    def sheets():
        sheet = openpyxl.Workbook().active
        sheet["A1"], sheet["C4"] = "first", "last"
        return sheet

    def read(make_wrapper):
        made = []
        original_init = StyleableObject.__init__

        def init(self, *args, **kwargs):
            made.append(1)
            if len(made) == 3:
                Worksheet.cell = lambda self, row, column: Marked(original_cell(self, row, column).value)
            original_init(self, *args, **kwargs)

        sheet = sheets()
        with monkeypatch.context() as patches:
            patches.setattr(StyleableObject, "__init__", init)
            patches.setattr(Worksheet, "cell", original_cell)
            return make_wrapper(sheet).dump_content(), editable_cells(sheet)

    fast = read(z.ExcelSheet)
    assert fast == read(lambda sheet: PassThroughSheet(z.XLSXSheet(sheet)))
    assert fast[0][:2] == [["first", None, None], [None, ("marked", None), ("marked", None)]]
    assert fast[0][3] == [("marked", None), ("marked", None), ("marked", "last")]


def test_editable_cells_under_keys_of_a_caller():
    from openpyxl.cell import Cell

    class Key(tuple):
        pass

    sheet = openpyxl.Workbook().active
    sheet["A1"] = "a"
    sheet._cells[Key((2, 2))] = Cell(sheet, 2, 2, "b")
    assert z.ExcelSheet(sheet).dump_content() == [["a", None], [None, "b"]]
    assert list(sheet._cells) == [(1, 1), (2, 2), (1, 2), (2, 1)]


# ---- damaged files ------------------------------------------------------------------

def damaged_files(tmp_path, good_xlsx, good_xls):
    random_bytes = random.Random(7).randbytes(4000)
    xlsx_bytes = open(good_xlsx, "rb").read()
    xls_bytes = open(good_xls, "rb").read()
    files = {
        "random.xlsx": random_bytes, "random.xls": random_bytes, "empty.xlsx": b"", "empty.xls": b"",
        "truncated.xlsx": xlsx_bytes[: len(xlsx_bytes) // 2], "truncated.xls": xls_bytes[: len(xls_bytes) // 2],
        "xls_named.xlsx": xls_bytes, "xlsx_named.xls": xlsx_bytes,
    }
    paths = {}
    for name, content in files.items():
        paths[name] = tmp_path / name
        paths[name].write_bytes(content)
    # a sound archive whose sheet XML breaks off in the middle of the data
    broken = tmp_path / "broken_sheet.xlsx"
    with zipfile.ZipFile(good_xlsx) as source, zipfile.ZipFile(broken, "w") as target:
        for item in source.infolist():
            data = source.read(item.filename)
            if item.filename.startswith("xl/worksheets/sheet"):
                data = data[: data.index(b"<row r=\"40\"")] + b"<row r=\"40\"><c r=\"A40\"><v>1</v></c><c"
            target.writestr(item, data)
    paths["broken_sheet.xlsx"] = broken
    return {name: str(path) for name, path in paths.items()}


def test_damaged_files_raise_the_package_errors(tmp_path, make_xlsx, make_xls):
    rows = [["H1", "H2"]] + [[f"r{i}", i] for i in range(60)]
    good_xlsx = make_xlsx({"S": rows}, name="good.xlsx")
    good_xls = make_xls({"S": rows}, name="good.xls")
    for name, path in damaged_files(tmp_path, good_xlsx, good_xls).items():
        calls = [lambda: z.ExcelBook.dump_sheet_content_of_book(0, path)]
        if name.endswith(".xlsx"):
            calls += [lambda: z.load_a_list_of_dict_from_xlsx(path), lambda: z.load_a_dict_of_dict_from_xlsx(path)]
        for func in calls:
            with pytest.raises(Exception) as excinfo:
                func()
            module = type(excinfo.value).__module__
            assert module in ("zipfile", "xlrd.biffh", "xlrd.compdoc", "xml.etree.ElementTree", "builtins"), \
                (name, excinfo.value)
            assert not isinstance(excinfo.value, (SystemError, MemoryError)), name
    # the part before the break is still read row by row, as cell by cell would
    broken = damaged_files(tmp_path, good_xlsx, good_xls)["broken_sheet.xlsx"]
    with pytest.raises(Exception) as fast:
        z.load_a_list_of_dict_from_xlsx(broken)
    assert last_entry(fast)[1:] == ("zoru_doziv.load_a_list_of_dict_from_xlsx", 371)
    sheet = openpyxl.load_workbook(broken, read_only=True).worksheets[0]
    with pytest.raises(type(fast.value)) as dumped:
        z.ExcelSheet(z.XLSXSheet(sheet)).dump_content()
    assert module_entries(dumped) == [("zoru_doziv.ExcelSheet.dump_content", 103),
                                      ("zoru_doziv.ExcelSheet.get_cell_value", 93),
                                      ("zoru_doziv.XLSXSheet.get_cell_value", 31)]


# ---- references and memory --------------------------------------------------------------

def test_no_leaks(people, make_xls, no_leak):
    # Opening a workbook costs milliseconds: fewer calls, and openpyxl's own
    # caches move the block count a little, well below one block per call.
    xls = make_xls({"S": [["a", 1], ["b", 2]]})
    for _ in range(500):
        z.load_a_list_of_dict_from_xlsx(people)
    no_leak(z.load_a_list_of_dict_from_xlsx, people, calls=800)
    no_leak(z.load_a_dict_of_dict_from_xlsx, people, key=1.5, raises=TypeError, calls=800)
    no_leak(z.ExcelBook.dump_sheet_content_of_book, 0, xls, calls=800)
    sheet = openpyxl.load_workbook(people, read_only=True).worksheets[0]
    for _ in range(2000):  # the XML parser's own caches settle first
        sheet.cell(1, 1)
    no_leak(z.ExcelSheet(z.XLSXSheet(sheet)).dump_content)
    no_leak(z.ExcelSheet(z.XLSXSheet(sheet)).get_cell_value, 1, 1)
    no_leak(z.ExcelBook, "a.txt", raises=TypeError)
    no_leak(z.XLSXBook(people).get_sheet, 9, raises=ValueError, calls=800)


@pytest.mark.parametrize("formatting_info", [2 ** 100, -(2 ** 100), 0, False, 1])
def test_dump_of_an_xls_sheet_with_any_formatting_flag(make_xls, formatting_info):
    sheet = xlrd.open_workbook(make_xls({"S": [["a", 1.5], ["b", 2.0]]})).sheet_by_index(0)
    sheet.formatting_info = formatting_info
    def cell_by_cell():
        try:
            return [[sheet.cell(r, c).value for c in range(sheet.ncols)] for r in range(sheet.nrows)]
        except Exception as error:
            return type(error)
    expected = cell_by_cell()
    try:
        dumped = z.ExcelSheet(z.XLSSheet(sheet)).dump_content()
    except Exception as error:
        dumped = type(error)
    assert dumped == expected


# ---- native sheet reading against openpyxl's own parser -------------------------------
# A plain read-only sheet is parsed natively; whatever that read does not handle
# makes openpyxl's parser take over. Either way the values, exceptions and
# warnings must be those of openpyxl's own parser.
import datetime as _datetime  # noqa: E402

from hypothesis import HealthCheck, given, settings, strategies as st  # noqa: E402
from openpyxl.worksheet import _reader as sheet_reader  # noqa: E402

MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"


def parser_rows_by_cell(sheet, rows, columns):
    """What `sheet.cell(r, c).value` gives for r <= rows, c <= columns, from one
    run of openpyxl's own sheet parser (cell() answers a row from the first row
    in the file numbered at least that row)."""
    book = sheet.parent
    with sheet._get_source() as source:
        settings = dict(data_only=book.data_only, epoch=book.epoch, date_formats=book._date_formats)
        if RELEASE >= (3, 1, 3):  # earlier releases give the parser no duration formats
            settings["timedelta_formats"] = book._timedelta_formats
        parser = sheet_reader.WorkSheetParser(source, sheet._shared_strings, **settings)
        parsed = parser.parse()
        grid, furthest, current = [], 0, {}
        for row in range(1, rows + 1):
            while furthest < row:
                number, cells = next(parsed, (None, None))
                if number is None:
                    furthest, current = float("inf"), {}
                elif number > furthest:
                    furthest, current = number, {cell["column"]: cell["value"] for cell in cells}
            grid.append([current.get(column) if furthest == row else None for column in range(1, columns + 1)])
        return grid


def read_with_warnings(func):
    """(result or exception type and text, [(warning category, text)]) of func()."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            result = by_contents(func())
            result = (result, [[type(value) for value in row] for row in result])
        except Exception as error:  # noqa: BLE001 - compared by type and text
            result = (type(error), str(error))
    # A file of an earlier read-only workbook may be collected meanwhile: its
    # ResourceWarning belongs to neither side.
    return result, [(w.category, str(w.message)) for w in caught if w.category is not ResourceWarning]


def native_and_reference(path, data_only=False, position=0):
    book = openpyxl.load_workbook(path, read_only=True, data_only=data_only)
    sheet = book.worksheets[position]
    rows, columns = sheet.max_row, sheet.max_column
    native = read_with_warnings(lambda: z.ExcelSheet(z.XLSXSheet(sheet)).dump_content())
    reference = read_with_warnings(lambda: parser_rows_by_cell(sheet, rows, columns))
    return native, reference


class ParserCalls:
    """Counts the Python-level calls of openpyxl's parser methods (a profile hook
    changes nothing that the native read checks)."""

    def __init__(self):
        self.calls = {}

    def __enter__(self):
        def profile(frame, event, arg):
            if event == "call" and frame.f_code.co_filename == sheet_reader.__file__:
                self.calls[frame.f_code.co_name] = self.calls.get(frame.f_code.co_name, 0) + 1
        sys.setprofile(profile)
        return self

    def __exit__(self, *exc):
        sys.setprofile(None)


_NUMBER_FORMATS = {1: 14, 2: 21, 3: 46, 4: 164, 5: 165, 6: 2, 7: 166}
_CUSTOM_FORMATS = {164: "yyyy-mm-dd hh:mm", 165: "[mm]:ss", 166: "0.000"}
DATE_STYLES, TIMEDELTA_STYLES = {1, 2, 3, 4, 5}, {3, 5}


def raw_book(path, sheet_xml, strings=(), date1904=False):
    """A workbook whose first sheet is `sheet_xml` (the whole document), with a
    shared-string table and the styles of _NUMBER_FORMATS."""
    ns = MAIN_NS
    from xml.sax.saxutils import escape
    shared = (f'<sst xmlns="{ns}" count="{len(strings)}">'
              + "".join(f'<si><t xml:space="preserve">{escape(s)}</t></si>' for s in strings) + '</sst>')
    formats = "".join(f'<numFmt numFmtId="{i}" formatCode="{code}"/>' for i, code in _CUSTOM_FORMATS.items())
    xfs = '<xf numFmtId="0"/>' + "".join(f'<xf numFmtId="{_NUMBER_FORMATS[i]}" applyNumberFormat="1"/>'
                                         for i in sorted(_NUMBER_FORMATS))
    styles = (f'<styleSheet xmlns="{ns}"><numFmts count="{len(_CUSTOM_FORMATS)}">{formats}</numFmts>'
              '<fonts count="1"><font/></fonts><fills count="1"><fill><patternFill patternType="none"/></fill></fills><borders count="1"><border/></borders>'
              '<cellStyleXfs count="1"><xf/></cellStyleXfs>'
              f'<cellXfs count="{len(_NUMBER_FORMATS) + 1}">{xfs}</cellXfs></styleSheet>')
    return write_raw_workbook(path, sheet_xml, date1904=date1904, shared_strings=shared, styles=styles)


def sheet_document(rows_xml, dimension="A1:F12", before="", after=""):
    return (f'<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="{MAIN_NS}">'
            f'<dimension ref="{dimension}"/>{before}<sheetData>{rows_xml}</sheetData>{after}</worksheet>')


def test_native_read_of_sample_sheets(samples_dir):
    """Every sheet of every sample, both with formulas and with their values."""
    compared = 0
    for sample in sample_files():
        if not sample.endswith(".xlsx"):
            continue
        path = str(samples_dir / sample)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            count = len(openpyxl.load_workbook(path, read_only=True).worksheets)
        for position in picked_positions(count):
            for data_only in (False, True):
                native, reference = native_and_reference(path, data_only, position)
                if reference[0][0] is TypeError:
                    continue  # no recorded size: dump_content cannot size the sheet
                assert native == reference, (sample, position, data_only)
                compared += 1
    assert compared > 50


def test_native_read_parses_no_row_in_python(tmp_path):
    rows = "".join(f'<row r="{r}"><c r="A{r}" t="inlineStr"><is><t>t{r}</t></is></c><c r="B{r}"><v>{r}.5</v></c>'
                   f'<c r="C{r}" t="b"><v>1</v></c><c r="D{r}" s="1"><v>{40000 + r}</v></c></row>'
                   for r in range(1, 13))
    path = raw_book(tmp_path / "plain.xlsx", sheet_document(rows, "A1:D12",
                                                             before='<sheetViews><sheetView workbookViewId="0"/>'
                                                                    '</sheetViews>',
                                                             after='<pageMargins left="0.7" right="0.7" top="0.75" '
                                                                   'bottom="0.75" header="0.3" footer="0.3"/>'))
    with ParserCalls() as profile:
        native, reference = native_and_reference(path)
    assert native == reference
    assert native[0][0][0] == ["t1", 1.5, True, _datetime.datetime(2009, 7, 7)]
    assert profile.calls.get("parse_row", 0) == 12  # all of them the reference's own
    assert profile.calls.get("parse_cell", 0) == 48


UNUSUAL_CELLS = {
    # forms the native read leaves to openpyxl, at the start, middle and end of a sheet
    "spaces in a number": '<c r="B{r}"><v> 12 </v></c>',
    "number with underscore": '<c r="B{r}"><v>1_000</v></c>',
    "lower-case coordinate": '<c r="b{r}"><v>7</v></c>',
    "rich text": '<c r="B{r}" t="inlineStr"><is><r><rPr><b/></rPr><t>bold</t></r><r><t> plain</t></r></is></c>',
    "date out of range": '<c r="B{r}" s="1"><v>99999999</v></c>',
    "iso date": '<c r="B{r}" t="d"><v>2020-02-03T04:05:06</v></c>',
    "bad iso date": '<c r="B{r}" t="d"><v>yesterday</v></c>',
    "bad number": '<c r="B{r}"><v>1.2.3</v></c>',
    "shared string out of range": '<c r="B{r}" t="s"><v>99</v></c>',
    "empty style": '<c r="B{r}" s=""><v>1</v></c>',
    "row number with a point": None,
    "unknown child of a row": '<x/><c><v>5</v></c>',
}


@pytest.mark.parametrize("where", [1, 6, 12])
@pytest.mark.parametrize("unusual", sorted(UNUSUAL_CELLS))
@pytest.mark.parametrize("data_only", [False, True])
def test_unusual_cells_read_as_openpyxl_reads_them(tmp_path, unusual, where, data_only):
    rows = []
    for r in range(1, 13):
        cells = f'<c r="A{r}" t="s"><v>{r % 3}</v></c>'
        if r == where and UNUSUAL_CELLS[unusual]:
            cells += UNUSUAL_CELLS[unusual].format(r=r)
        else:
            cells += f'<c r="B{r}"><v>{r}</v></c>'
        number = f"{r}.0" if r == where and UNUSUAL_CELLS[unusual] is None else r
        rows.append(f'<row r="{number}">{cells}</row>')
    path = raw_book(tmp_path / "unusual.xlsx", sheet_document("".join(rows), "A1:C12"), strings=["x", "y", "z"])
    native, reference = native_and_reference(path, data_only)
    assert native == reference


FORMULA_CELLS = {
    # read natively through openpyxl's own formula classes; {r} is the row
    "shared down a column": '<c r="B{r}"><f t="shared" ref="B1:B12" si="0">A1*2+$A$1+SUM(A$1:A1)</f><v>2</v></c>',
    "shared along rows": '<c r="B{r}"><f t="shared" ref="B{r}:D{r}" si="{r}">A{r}&amp;"x"</f><v>2</v></c>'
                         '<c r="C{r}"><f t="shared" si="{r}"/><v>4</v></c><c r="D{r}"><f t="shared" si="{r}"/></c>',
    "shared without a first formula": '<c r="B{r}"><f t="shared" si="9"/><v>1</v></c>',
    "shared without an index": '<c r="B{r}"><f t="shared">SUM(A1:A{r})</f><v>1</v></c>',
    "shared in cells without coordinates (raises)": '<c><f t="shared" si="3">A1</f></c><c><f t="shared" si="3"/></c>',
    "array": '<c r="B{r}"><f t="array" ref="B{r}:B{r}">SUM(A1:A2*2)</f><v>3</v></c>',
    "array without a range": '<c r="B{r}"><f t="array"/><v>3</v></c>',
    "data table": '<c r="B{r}"><f t="dataTable" ref="B{r}:C{r}" dt2D="1" dtr="1" r1="A1" r2="A2" ca="1"/>'
                  '<v>3</v></c>',
    "data table without a range (raises)": '<c r="B{r}"><f t="dataTable" r1="A1"/><v>3</v></c>',
    "other formula type": '<c r="B{r}"><f t="normal">A1</f><v>3</v></c>',
}


def formula_rows(formula, unusual_row):
    rows = []
    for r in range(1, 13):
        cell = FORMULA_CELLS[formula].format(r=r)
        if formula == "shared down a column" and r > 1:  # the rows after the first refer to it
            cell = f'<c r="B{r}"><f t="shared" si="0"/><v>2</v></c>'
        unusual = f'<c r="E{r}"><v> 12 </v></c>' if r == unusual_row else ""
        rows.append(f'<row r="{r}"><c r="A{r}"><v>{r}</v></c>{cell}{unusual}</row>')
    return "".join(rows)


@pytest.mark.parametrize("unusual_row", [None, 7])
@pytest.mark.parametrize("formula", sorted(FORMULA_CELLS))
@pytest.mark.parametrize("data_only", [False, True])
def test_formulas_read_as_openpyxl_reads_them(tmp_path, formula, unusual_row, data_only):
    """Shared, array and data-table formulas natively; after an unusual cell
    openpyxl's parser goes on with the formulas shared before it."""
    path = raw_book(tmp_path / "formulas.xlsx", sheet_document(formula_rows(formula, unusual_row), "A1:E12"))
    with ParserCalls() as profile:
        native, reference = native_and_reference(path, data_only)
    assert native == reference
    if "(raises)" not in formula or data_only:
        # the reference parses all 12 rows; the native read none before the unusual row
        replayed = 0 if unusual_row is None else 12 - unusual_row + 1
        assert profile.calls.get("parse_row", 0) == 12 + replayed


ELEMENTS_AROUND_DATA = {
    "extension list (warns)": ('<extLst><ext uri="{78C0D931-6437-407d-A8EE-F0AAD7539E65}"/></extLst>', "after"),
    "bad column widths (raises)": ('<cols><col max="2" width="3"/></cols>', "before"),
    "merged cells": ('<mergeCells count="1"><mergeCell ref="A1:B1"/></mergeCells>', "after"),
    "bad margins (raises)": ('<pageMargins left="wide"/>', "after"),
    "conditional format with unknown attribute (warns)": (
        '<conditionalFormatting sqref="A1"><cfRule type="cellIs" priority="1" bogus="1"/></conditionalFormatting>',
        "after"),
}


@pytest.mark.parametrize("element", sorted(ELEMENTS_AROUND_DATA))
@pytest.mark.parametrize("unusual_row", [None, 3])
def test_elements_outside_the_data_go_through_openpyxl(tmp_path, element, unusual_row):
    xml, where = ELEMENTS_AROUND_DATA[element]
    rows = "".join(f'<row r="{r}"><c r="A{r}"><v>{" 1" if r == unusual_row else r}</v></c></row>'
                   for r in range(1, 6))
    document = sheet_document(rows, "A1:A5", **{where: xml})
    path = raw_book(tmp_path / "around.xlsx", document)
    native, reference = native_and_reference(path)
    assert native == reference
    # the loaders read up to the first empty cell only: warnings after the data never come
    values = read_with_warnings(lambda: [list(r.values()) for r in z.load_a_list_of_dict_from_xlsx(path)])
    expected = read_with_warnings(lambda: [list(r.values()) for r in reference_table(parser_rows_by_cell(
        openpyxl.load_workbook(path, read_only=True, data_only=True).worksheets[0], 6, 2))])
    assert values == expected


@pytest.mark.parametrize("document", [
    '<worksheet xmlns="%s"><sheetData><row r="1"><c r="A1"><v>1</v></c></row><row>' % MAIN_NS,  # truncated
    '<!DOCTYPE worksheet [<!ENTITY e "x">]><worksheet xmlns="%s"><dimension ref="A1:A2"/><sheetData>'
    '<row r="1"><c r="A1" t="str"><v>&e;</v></c></row></sheetData></worksheet>' % MAIN_NS,
    '<?xml version="1.0" encoding="ISO-8859-1"?><worksheet xmlns="%s"><dimension ref="A1:A1"/><sheetData>'
    '<row r="1"><c r="A1" t="str"><v>caf\xe9</v></c></row></sheetData></worksheet>' % MAIN_NS,
    '<x:worksheet xmlns:x="%s"><x:dimension ref="A1:B1"/><x:sheetData><x:row><x:c><x:v>2</x:v></x:c>'
    '<x:c t="inlineStr"><x:is><x:t xml:space="preserve"> a&amp;b </x:t></x:is></x:c></x:row>'
    '</x:sheetData></x:worksheet>' % MAIN_NS,
    '<worksheet xmlns="urn:other"><dimension ref="A1:A1"/><sheetData><row><c><v>2</v></c></row></sheetData>'
    '</worksheet>',
])
def test_documents_are_accepted_and_rejected_as_openpyxl_does(tmp_path, document):
    path = tmp_path / "doc.xlsx"
    raw_book(path, "")
    with zipfile.ZipFile(path, "a") as archive:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            archive.writestr("xl/worksheets/sheet1.xml", document.encode("latin-1"))
    try:
        native, reference = native_and_reference(str(path))
    except Exception as error:  # noqa: BLE001 - the workbook itself does not load
        pytest.skip(f"openpyxl cannot load it: {error!r}")
    if reference[0][0] is TypeError:  # no recorded size: compare what the loader reads
        native = read_with_warnings(lambda: [list(r.values()) for r in z.load_a_list_of_dict_from_xlsx(str(path))])
        reference = read_with_warnings(lambda: [list(r.values()) for r in reference_table(parser_rows_by_cell(
            openpyxl.load_workbook(str(path), read_only=True, data_only=True).worksheets[0], 6, 6))])
    assert native == reference


# Generated sheets: cells of every type in random forms, plain, shared, array and
# data-table formulas, rows numbered or not, out of order or repeated, both date
# systems, with and without cached values.
_values = {
    "n": st.one_of(st.integers(-10 ** 20, 10 ** 20).map(str),
                   st.floats(allow_nan=False, allow_infinity=False, width=64).map(repr),
                   st.sampled_from(["1e5", "1E-3", "-0", "+4", ".5", "5.", "007", "1e400", "", "2.5E+3"]),
                   st.floats(-1000, 3e6).map(lambda f: repr(round(f, 7)))),
    "s": st.sampled_from(["0", "1", "2", "3"]),
    "b": st.sampled_from(["0", "1", "2"]),
    "str": st.text(st.characters(codec="utf-8", exclude_categories=["Cs", "Cc"]), max_size=6),
    "e": st.sampled_from(["#N/A", "#DIV/0!", "#VALUE!"]),
}


@st.composite
def generated_cell(draw, column):
    from xml.sax.saxutils import escape, quoteattr
    kind = draw(st.sampled_from(["n", "n", "s", "b", "str", "e", "inlineStr", "none"]))
    attributes = ""
    if draw(st.booleans()):
        attributes += f' r="{openpyxl.utils.get_column_letter(column)}{draw(st.integers(1, 9))}"'
    if kind not in ("n", "none") or draw(st.booleans()):
        attributes += f' t="{kind if kind != "none" else "n"}"'
    if draw(st.integers(0, 3)) == 0 or kind == "n":
        attributes += f' s="{draw(st.integers(0, len(_NUMBER_FORMATS)))}"'
    children = ""
    if draw(st.integers(0, 4)) == 0:
        text = escape(draw(st.sampled_from(["A1+1", "SUM(A1:B2)", "", "\"x\"&\"y\"", "$B$2*C3"])))
        kind_of_formula = draw(st.sampled_from(["", "", ' t="shared" si="0"', ' t="shared" si="1"',
                                                ' t="array" ref="A1:A2"', ' t="array"',
                                                ' t="dataTable" ref="A1:B2" dt2D="1" r1="A1"']))
        if "dataTable" in kind_of_formula:
            text = ""
        children += f"<f{kind_of_formula}>{text}</f>" if text else f"<f{kind_of_formula}/>"
    if kind == "inlineStr":
        text = escape(draw(_values["str"]))
        children += draw(st.sampled_from([f"<is><t>{text}</t></is>", "<is/>", f'<is><t xml:space="preserve">{text}</t></is>',
                                          "<is><t/></is>", ""]))
    elif kind != "none":
        children += f"<v>{escape(draw(_values[kind]))}</v>"
    del quoteattr
    return f"<c{attributes}>{children}</c>"


@st.composite
def generated_sheet(draw):
    rows = []
    for index in range(draw(st.integers(0, 9))):
        numbered = draw(st.sampled_from(["given", "given", "absent", "repeated"]))
        number = {"given": index + 1 + draw(st.integers(-2, 2)), "absent": None,
                  "repeated": max(index, 1)}[numbered]
        attribute = "" if number is None else f' r="{max(number, 1)}"'
        cells = "".join(draw(generated_cell(column)) for column in range(1, draw(st.integers(0, 5)) + 1))
        rows.append(f"<row{attribute}>{cells}</row>")
    return "".join(rows)


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(rows=generated_sheet(), date1904=st.booleans(), data_only=st.booleans())
def test_generated_sheets_read_as_openpyxl_reads_them(tmp_path_factory, rows, date1904, data_only):
    path = raw_book(tmp_path_factory.mktemp("gen") / "gen.xlsx", sheet_document(rows, "A1:F12"),
                    strings=["a", " b ", "c&d"], date1904=date1904)
    native, reference = native_and_reference(path, data_only)
    assert native == reference


@settings(max_examples=300, deadline=None)
@given(serial=st.one_of(st.integers(-800000, 3000000), st.floats(-800000, 3000000, allow_nan=False)),
       style=st.sampled_from(sorted(DATE_STYLES)), date1904=st.booleans())
def test_dates_times_and_durations_as_openpyxl_converts_them(tmp_path_factory, serial, style, date1904):
    rows = f'<row r="1"><c r="A1" s="{style}"><v>{serial!r}</v></c></row>'
    path = raw_book(tmp_path_factory.mktemp("dates") / "dates.xlsx", sheet_document(rows, "A1:A1"),
                    date1904=date1904)
    native, reference = native_and_reference(path)
    assert native == reference


def test_patched_parser_pieces_are_followed(tmp_path, monkeypatch):
    rows = "".join(f'<row r="{r}"><c r="A{r}"><v>{r}</v></c></row>' for r in range(1, 4))
    path = raw_book(tmp_path / "patched.xlsx", sheet_document(rows, "A1:A3"))
    monkeypatch.setattr(sheet_reader, "_cast_number", lambda text: f"<{text}>")
    assert z.ExcelBook.dump_sheet_content_of_book(0, path) == [["<1>"], ["<2>"], ["<3>"]]
    monkeypatch.undo()
    original = sheet_reader.WorkSheetParser.parse_cell

    def parse_cell(self, element):
        cell = original(self, element)
        cell["value"] = ("patched", cell["value"])
        return cell

    monkeypatch.setattr(sheet_reader.WorkSheetParser, "parse_cell", parse_cell)
    assert z.ExcelBook.dump_sheet_content_of_book(0, path) == [[("patched", 1)], [("patched", 2)], [("patched", 3)]]


def test_patched_formula_classes_are_followed(tmp_path, monkeypatch):
    from openpyxl.formula.translate import Translator
    from openpyxl.worksheet.formula import ArrayFormula
    rows = ('<row r="1"><c r="A1"><f t="shared" ref="A1:A2" si="0">B1</f></c></row>'
            '<row r="2"><c r="A2"><f t="shared" si="0"/></c><c r="B2"><f t="array" ref="B2">C1</f></c></row>')
    path = raw_book(tmp_path / "formulas.xlsx", sheet_document(rows, "A1:B2"))
    original = Translator.translate_formula
    monkeypatch.setattr(Translator, "translate_formula", lambda self, dest=None: original(self, dest) + "!")
    monkeypatch.setattr(ArrayFormula, "__init__", lambda self, ref, text=None: setattr(self, "text", text.lower()))
    dumped = z.ExcelBook.dump_sheet_content_of_book(0, path)
    assert dumped[0] == ["=B1", None] and dumped[1][0] == "=B2!" and dumped[1][1].text == "=c1"


# ---- shared strings read natively while the workbook loads --------------------------

def loaded_strings(load):
    """(shared strings of the loaded workbook's first sheet, or the exception's type and text;
    warnings)."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            book = load()
            result = list(book.worksheets[0]._shared_strings)
        except Exception as error:  # noqa: BLE001 - compared by type and text
            result = (type(error), str(error), type(error.__cause__))
    return result, [(w.category, str(w.message)) for w in caught]


def openpyxl_strings(path):
    return loaded_strings(lambda: openpyxl.load_workbook(path, read_only=True))


def module_strings(path):
    return loaded_strings(lambda: z.XLSXBook(path, True)._XLSXBook__book)


SHARED_TABLES = {
    "plain": '<si><t>a</t></si><si><t xml:space="preserve"> b </t></si><si><t/></si><si/>',
    "escapes": '<si><t>x005F_x000D_ and x005F_</t></si><si><t>&amp;&lt;&#233;</t></si>',
    "rich runs": '<si><r><rPr><b/><sz val="11"/></rPr><t>bold</t></r><r><t xml:space="preserve"> x005F_plain</t>'
                 '</r></si><si><t>a</t><r><t>b</t></r></si>',
    "phonetic": '<si><t>漢字</t><rPh sb="0" eb="2"><t>カンジ</t></rPh><phoneticPr fontId="1"/></si>',
    "attribute on item": '<si count="1"><t>a</t></si>',
    "child inside text": '<si><t>a<b/>c</t></si>',
    "two texts": '<si><t>first</t><t>second</t></si>',
    "bad run font": '<si><r><rPr><sz val="big"/></rPr><t>x</t></r></si>',
    "item out of place": '<extLst><si><t>hidden</t></si></extLst><si><t>a</t></si>',
    "malformed": '<si><t>a</t></si><si><t>b</si>',
}


@pytest.mark.parametrize("table", sorted(SHARED_TABLES))
def test_shared_strings_load_as_openpyxl_loads_them(tmp_path, table):
    path = tmp_path / "strings.xlsx"
    raw_book(path, sheet_document('<row r="1"><c r="A1" t="s"><v>0</v></c></row>', "A1:A1"))
    document = (f'<?xml version="1.0" encoding="UTF-8"?><sst xmlns="{MAIN_NS}">{SHARED_TABLES[table]}</sst>')
    with zipfile.ZipFile(path) as archive:
        parts = {name: archive.read(name) for name in archive.namelist()}
    parts["xl/sharedStrings.xml"] = document.encode()
    with zipfile.ZipFile(path, "w") as archive:
        for name, data in parts.items():
            archive.writestr(name, data)
    assert module_strings(str(path)) == openpyxl_strings(str(path))
    assert outcome(z.load_a_list_of_dict_from_xlsx, str(path)) == \
        outcome(lambda: reference_table(table_grid(openpyxl.load_workbook(str(path), read_only=True,
                                                                          data_only=True), 0)))


def test_shared_strings_of_samples(samples_dir):
    for sample in sample_files():
        if sample.endswith(".xlsx"):
            path = str(samples_dir / sample)
            assert module_strings(path) == openpyxl_strings(path), sample


def test_shared_strings_follow_a_patched_loader(tmp_path, monkeypatch):
    from openpyxl.reader import excel
    path = tmp_path / "patched.xlsx"
    raw_book(path, sheet_document('<row r="1"><c r="A1" t="s"><v>0</v></c></row>', "A1:A1"), strings=["a"])
    monkeypatch.setattr(excel, "read_string_table", lambda source: ["patched"])
    assert module_strings(str(path))[0] == ["patched"]
    monkeypatch.undo()
    monkeypatch.setattr(excel.ExcelReader, "read_strings", lambda self: setattr(self, "shared_strings", ["own"]))
    assert z.ExcelBook.dump_sheet_content_of_book(0, str(path)) == [["own"]]


def test_no_leaks_in_measured_and_editable_dumps(make_raw_xlsx, layouts, no_leak):
    unsized = openpyxl.load_workbook(make_raw_xlsx(RAW_SHEETS["unnumbered"][0]), read_only=True).worksheets[0]
    for _ in range(500):  # the XML parser's own caches settle first
        z.ExcelSheet(z.XLSXSheet(unsized)).dump_content()
    no_leak(z.ExcelSheet(z.XLSXSheet(unsized)).dump_content, calls=1000)
    editable = openpyxl.load_workbook(layouts)["sparse"]
    no_leak(z.ExcelSheet(editable).dump_content)
    no_leak(PassThroughSheet(editable).dump_content, calls=500)
