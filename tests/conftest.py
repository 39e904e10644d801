"""Shared fixtures and helpers: the reference-leak check, small workbook builders,
fresh interpreters and the traceback entries of the module."""
import gc
import os
import subprocess
import sys
import sysconfig
import textwrap
import traceback
from pathlib import Path

import pytest


def _find_samples():
    """Third-party sample workbooks live beside the project, never inside it."""
    candidates = [os.environ.get("ZORU_SAMPLES"),
                  Path(__file__).resolve().parents[1].parent / "shared" / "samples"]
    for candidate in candidates:
        if candidate and Path(candidate).is_dir():
            return Path(candidate)
    return None


SAMPLES_DIR = _find_samples()


def run_python(code, *flags, **env):
    """Runs `code` (dedented) in a fresh interpreter with `flags` and extra
    environment variables; returns its standard output, stripped."""
    result = subprocess.run([sys.executable, *flags, "-c", textwrap.dedent(code)], capture_output=True,
                            text=True, env={**os.environ, **env}, timeout=120)
    assert result.returncode == 0, result.stderr
    return result.stdout.strip()


def module_entries(excinfo):
    """(name, line) of the traceback entries that the module added, outermost first."""
    error = getattr(excinfo, "value", excinfo)
    return [(entry.name, entry.lineno) for entry in traceback.extract_tb(error.__traceback__)
            if entry.filename == "rozed"]


def last_entry(excinfo):
    """(file, name, line) of the innermost traceback entry of the module."""
    entries = [entry for entry in traceback.extract_tb(excinfo.value.__traceback__) if entry.filename == "rozed"]
    return entries[-1].filename, entries[-1].name, entries[-1].lineno


def _call_once(func, args, kwargs, raises):
    if raises is None:
        func(*args, **kwargs)
        return
    try:
        func(*args, **kwargs)
    except raises:
        pass
    else:
        raise AssertionError(f"{func!r} did not raise {raises!r}")


# Without the GIL, memory that other threads might still be reading (dict key
# tables, list item arrays) is freed only once every thread has moved on: a
# collection frees what the one before it left waiting.
_COLLECTIONS_TO_SETTLE = 3 if sysconfig.get_config_var("Py_GIL_DISABLED") else 1


def _collect():
    for _ in range(_COLLECTIONS_TO_SETTLE):
        gc.collect()


def check_no_leak(func, *args, raises=None, calls=2000, **kwargs):
    """Call func(*args, **kwargs) many times and fail if the reference counts of
    the arguments or the number of allocated memory blocks keep growing.

    With raises=SomeError, every call must raise it (the error path is checked).
    """
    watched = list(args) + list(kwargs.values())
    for _ in range(100):
        _call_once(func, args, kwargs, raises)
    _collect()
    # The block counts are taken outside the reference counts: with
    # PYTHONMALLOC=malloc they are the int 0, which may be a watched argument.
    blocks_before = sys.getallocatedblocks()
    refs_before = [sys.getrefcount(obj) for obj in watched]
    for _ in range(calls):
        _call_once(func, args, kwargs, raises)
    _collect()
    refs_after = [sys.getrefcount(obj) for obj in watched]
    blocks_after = sys.getallocatedblocks()
    assert refs_after == refs_before, f"argument reference counts grew: {refs_before} -> {refs_after}"
    # A leak of one object per call shows as at least `calls` blocks.
    assert blocks_after - blocks_before < calls // 4, (
        f"{blocks_after - blocks_before} memory blocks still allocated after {calls} calls")


@pytest.fixture
def no_leak():
    """check_no_leak(func, *args, raises=None, calls=2000, **kwargs)"""
    return check_no_leak


@pytest.fixture(scope="session")
def samples_dir():
    """The folder of third-party sample workbooks (xls/ and xlsx/); skips when absent."""
    if SAMPLES_DIR is None:
        pytest.skip("sample workbooks are not available on this machine")
    return SAMPLES_DIR


# ---- Spreadsheet fixtures (test_sheets.py) ----------------------------------
# Small workbooks written into tmp_path: .xlsx with openpyxl, .xls with xlwt,
# and .xlsx files with hand-written sheet XML for layouts that writers avoid.
import zipfile


@pytest.fixture
def make_xlsx(tmp_path):
    """make_xlsx({"Sheet": [[row values...], ...], ...}, name="book.xlsx") -> path.
    A row of None leaves the row out of the file; a None value leaves the cell out."""
    import openpyxl

    def make(sheets, name="book.xlsx"):
        book = openpyxl.Workbook()
        book.remove(book.active)
        for title, rows in sheets.items():
            sheet = book.create_sheet(title)
            for row_number, row in enumerate(rows, start=1):
                for column_number, value in enumerate(row or (), start=1):
                    if value is not None:
                        sheet.cell(row_number, column_number, value)
        path = tmp_path / name
        book.save(path)
        return str(path)

    return make


@pytest.fixture
def make_xls(tmp_path):
    """make_xls({"Sheet": [[row values...], ...], ...}, name="book.xls") -> path."""
    import xlwt

    def make(sheets, name="book.xls"):
        book = xlwt.Workbook()
        for title, rows in sheets.items():
            sheet = book.add_sheet(title)
            for row_index, row in enumerate(rows):
                for column_index, value in enumerate(row or ()):
                    if value is not None:
                        sheet.write(row_index, column_index, value)
        path = tmp_path / name
        book.save(str(path))
        return str(path)

    return make


_PACKAGE_NS = "http://schemas.openxmlformats.org/package/2006"
_RELATIONSHIPS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
_CONTENT_TYPE = "application/vnd.openxmlformats-officedocument.spreadsheetml"
# Optional parts: (file in xl/, content type, relationship type).
_OPTIONAL_PARTS = {
    "shared_strings": ("sharedStrings.xml", "sharedStrings+xml", "sharedStrings"),
    "styles": ("styles.xml", "styles+xml", "styles"),
}


def write_raw_workbook(path, sheet_xml, date1904=False, **parts):
    """Writes a one-sheet workbook (sheet "Raw") whose worksheet document is
    `sheet_xml` as given; `shared_strings=` and `styles=` add those parts."""
    parts = {name: xml for name, xml in parts.items() if xml is not None}
    overrides = [("workbook.xml", "sheet.main+xml"), ("worksheets/sheet1.xml", "worksheet+xml")]
    relationships = [("worksheet", "worksheets/sheet1.xml")]
    for name in parts:
        file, content_type, relationship = _OPTIONAL_PARTS[name]
        overrides.append((file, content_type))
        relationships.append((relationship, file))
    content_types = (
        f'<?xml version="1.0" encoding="UTF-8"?><Types xmlns="{_PACKAGE_NS}/content-types">'
        f'<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="xml" ContentType="application/xml"/>'
        + "".join(f'<Override PartName="/xl/{file}" ContentType="{_CONTENT_TYPE}.{kind}"/>'
                  for file, kind in overrides)
        + '</Types>')
    root_rels = (f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{_PACKAGE_NS}/relationships">'
                 f'<Relationship Id="rId1" Type="{_RELATIONSHIPS}/officeDocument" Target="xl/workbook.xml"/>'
                 '</Relationships>')
    workbook = ('<?xml version="1.0" encoding="UTF-8"?>'
                f'<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="{_RELATIONSHIPS}">'
                + ('<workbookPr date1904="1"/>' if date1904 else '')
                + '<sheets><sheet name="Raw" sheetId="1" r:id="rId1"/></sheets></workbook>')
    workbook_rels = (f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{_PACKAGE_NS}/relationships">'
                     + "".join(f'<Relationship Id="rId{number}" Type="{_RELATIONSHIPS}/{kind}" Target="{target}"/>'
                               for number, (kind, target) in enumerate(relationships, start=1))
                     + '</Relationships>')
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("[Content_Types].xml", content_types)
        archive.writestr("_rels/.rels", root_rels)
        archive.writestr("xl/workbook.xml", workbook)
        archive.writestr("xl/_rels/workbook.xml.rels", workbook_rels)
        archive.writestr("xl/worksheets/sheet1.xml", sheet_xml)
        for name, xml in parts.items():
            archive.writestr("xl/" + _OPTIONAL_PARTS[name][0], xml)
    return str(path)


@pytest.fixture
def make_raw_xlsx(tmp_path):
    """make_raw_xlsx(sheet_data_xml, dimension=None, name="raw.xlsx") -> path of a
    one-sheet workbook (sheet "Raw") whose <sheetData> content is given as is."""

    def make(sheet_data, dimension=None, name="raw.xlsx"):
        dimension_xml = f'<dimension ref="{dimension}"/>' if dimension else ""
        sheet = ('<?xml version="1.0" encoding="UTF-8"?>'
                 '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
                 f'{dimension_xml}<sheetData>{sheet_data}</sheetData></worksheet>')
        return write_raw_workbook(tmp_path / name, sheet)

    return make


# ---- Comparing a call with another way of making it (test_sheets.py) --------
import warnings as _warnings


def observed(func, *args, **kwargs):
    """What func(*args, **kwargs) gives: its result, or the type and arguments of
    the exception it raises, and the warnings it issues as (category, text), each
    shown once per text and place as under Python's default warning filter.
    ResourceWarnings are left out: they tell when the collector freed some object."""
    gc.collect()
    with _warnings.catch_warnings(record=True) as caught:
        _warnings.simplefilter("default")
        _warnings.simplefilter("ignore", ResourceWarning)
        try:
            result = func(*args, **kwargs)
        except Exception as error:  # noqa: BLE001 - compared by type and arguments
            result = (type(error), error.args)
    return result, [(warning.category, str(warning.message)) for warning in caught]


@pytest.fixture
def make_shared_strings_xlsx(tmp_path):
    """make_shared_strings_xlsx([[row values...], ...], name="shared.xlsx") -> path of a
    one-sheet workbook (sheet "Raw", with a dimension) whose text cells refer to a
    shared-string table, as Excel writes them (openpyxl writes inline text)."""
    from xml.sax.saxutils import escape

    def make(rows, name="shared.xlsx"):
        strings, cells_xml = [], []
        for row_number, row in enumerate(rows, start=1):
            cells = []
            for column_number, value in enumerate(row, start=1):
                ref = f"{chr(64 + column_number)}{row_number}"
                if value is None:
                    continue
                if isinstance(value, str):
                    if value not in strings:
                        strings.append(value)
                    cells.append(f'<c r="{ref}" t="s"><v>{strings.index(value)}</v></c>')
                else:
                    cells.append(f'<c r="{ref}"><v>{value}</v></c>')
            cells_xml.append(f'<row r="{row_number}">{"".join(cells)}</row>')
        width = max((len(row) for row in rows), default=1)
        sheet = ('<?xml version="1.0" encoding="UTF-8"?>'
                 '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
                 f'<dimension ref="A1:{chr(64 + width)}{max(len(rows), 1)}"/>'
                 f'<sheetData>{"".join(cells_xml)}</sheetData></worksheet>')
        table = ('<?xml version="1.0" encoding="UTF-8"?>'
                 f'<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="{len(strings)}" '
                 f'uniqueCount="{len(strings)}">'
                 + "".join(f"<si><t>{escape(text)}</t></si>" for text in strings) + "</sst>")
        return write_raw_workbook(tmp_path / name, sheet, shared_strings=table)

    return make
