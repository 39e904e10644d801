"""Native reads of read-only sheets: the loaders and the dump against openpyxl's
own `iter_rows(values_only=True)` over the same file (workbook load included on
both sides; for the loaders, the records built from those rows), and against python-calamine when it is installed (an optional
benchmark dependency: it reads different values, e.g. ints as floats, so it is
a speed reference only). Sheets: 10,000 rows x 10 columns as openpyxl writes
them (inline strings), the same rows with a shared-string table, the same rows
with a cell that makes openpyxl's parser take over early or late, and the
largest sample workbooks."""
import os
import pathlib
import re
import tempfile
import warnings
import zipfile
from xml.sax.saxutils import escape

import openpyxl

import zoru_doziv as z
from harness import compare, peak_memory, print_table

ROWS, COLUMNS = 10_000, 10
SAMPLES = pathlib.Path(__file__).resolve().parents[1].parent / "shared" / "samples" / "xlsx"
LARGEST_SAMPLES = ["bug62181.xlsx", "StructuredRefs-lots-with-lookups.xlsx", "dataValidationTableRange.xlsx"]

try:
    import python_calamine
except ImportError:  # optional
    python_calamine = None


def write_inline(path):
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.append([f"Column {c}" for c in range(1, COLUMNS + 1)])
    for i in range(ROWS):
        sheet.append([f"row-{i}", i, i * 0.25, f"text {i % 97}", i * 3, f"note {i}", -i, i / 7,
                      f"code {i % 13}", i % 1000])
    book.save(path)


def with_shared_strings(source, target):
    """The same workbook with its inline strings moved to a shared-string table,
    as spreadsheet programs write them."""
    strings, index = [], {}

    def shared(match):
        text = match.group(2)
        if text not in index:
            index[text] = len(strings)
            strings.append(text)
        return f'<c r="{match.group(1)}" t="s"><v>{index[text]}</v></c>'

    with zipfile.ZipFile(source) as old, zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as new:
        for item in old.infolist():
            data = old.read(item.filename)
            if item.filename == "xl/worksheets/sheet1.xml":
                data = re.sub(rb'<c r="([A-Z]+[0-9]+)" t="inlineStr"><is><t>([^<]*)</t></is></c>',
                              lambda m: shared(re.match(r"(.*)\x00(.*)", m.group(1).decode() + "\x00" +
                                                        m.group(2).decode())).encode(), data)
            elif item.filename == "[Content_Types].xml":
                data = data.replace(b"</Types>", b'<Override PartName="/xl/sharedStrings.xml" ContentType="'
                                    b'application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"'
                                    b'/></Types>')
            elif item.filename == "xl/_rels/workbook.xml.rels":
                data = data.replace(b"</Relationships>", b'<Relationship Id="rIdStrings" Type="http://schemas.'
                                    b'openxmlformats.org/officeDocument/2006/relationships/sharedStrings" '
                                    b'Target="sharedStrings.xml"/></Relationships>')
            new.writestr(item, data)
        table = "".join(f"<si><t>{escape(s)}</t></si>" for s in strings)
        new.writestr("xl/sharedStrings.xml",
                     '<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
                     f'count="{len(strings)}" uniqueCount="{len(strings)}">{table}</sst>')


def with_unusual_cell(source, target, row):
    """The same workbook with one number written with spaces around it in `row`:
    a form the native read leaves to openpyxl's parser, which then reads the
    sheet again from its start."""
    with zipfile.ZipFile(source) as old, zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as new:
        for item in old.infolist():
            data = old.read(item.filename)
            if item.filename == "xl/worksheets/sheet1.xml":
                cell = rb'<c r="B%d"([^>]*)><v>([^<]*)</v></c>' % row
                data, count = re.subn(cell, rb'<c r="B%d"\1><v> \2 </v></c>' % row, data)
                assert count == 1
            new.writestr(item, data)


def openpyxl_values(path, data_only):
    sheet = openpyxl.load_workbook(path, read_only=True, data_only=data_only).worksheets[0]
    return [list(row) for row in sheet.iter_rows(values_only=True)]


def openpyxl_records(path, keyed):
    """The loaders' records, built from openpyxl's rows as the loaders' rules say."""
    rows = openpyxl_values(path, True)
    headers = []
    while len(headers) < len(rows[0]) and rows[0][len(headers)] not in (None, ""):
        headers.append(rows[0][len(headers)])
    records = []
    for row in rows[1:]:
        if row[0] in (None, ""):
            break
        records.append(dict(zip(headers, row)))
    return {record[headers[0]]: record for record in records} if keyed else records


def calamine_values(path):
    return python_calamine.CalamineWorkbook.from_path(path).get_sheet_by_index(0).to_python()


def calamine_reads(path):
    """python-calamine refuses some numbers that openpyxl reads (" 12 ")."""
    try:
        calamine_values(path)
        return True
    except python_calamine.CalamineError:
        return False


def cases_for(label, path):
    book = openpyxl.load_workbook(path, read_only=True)
    size = f"{book.worksheets[0].max_row}x{book.worksheets[0].max_column}"
    cases = [(f"{label} {size}: dump_sheet_content_of_book", lambda: z.ExcelBook.dump_sheet_content_of_book(0, path),
              lambda: openpyxl_values(path, False))]
    first = book.worksheets[0]
    if first.max_row and first.cell(1, 1).value not in (None, ""):
        cases += [(f"{label}: load_a_list_of_dict_from_xlsx", lambda: z.load_a_list_of_dict_from_xlsx(path),
                   lambda: openpyxl_records(path, False)),
                  (f"{label}: load_a_dict_of_dict_from_xlsx", lambda: z.load_a_dict_of_dict_from_xlsx(path),
                   lambda: openpyxl_records(path, True))]
    return cases


def main():
    warnings.simplefilter("ignore")
    with tempfile.TemporaryDirectory() as folder:
        inline = os.path.join(folder, "inline.xlsx")
        shared = os.path.join(folder, "shared.xlsx")
        write_inline(inline)
        with_shared_strings(inline, shared)
        early, late = os.path.join(folder, "early.xlsx"), os.path.join(folder, "late.xlsx")
        with_unusual_cell(inline, early, 2)
        with_unusual_cell(inline, late, ROWS + 1)
        sources = [("inline strings", inline), ("shared strings", shared),
                   ("openpyxl takes over at row 2", early), (f"openpyxl takes over at row {ROWS + 1}", late)]
        sources += [(name, str(SAMPLES / name)) for name in LARGEST_SAMPLES if (SAMPLES / name).exists()]
        rows, memory = [], []
        for label, path in sources:
            for case, ours, baseline in cases_for(label, path):
                baselines = {"openpyxl iter_rows": baseline}
                if python_calamine is not None and calamine_reads(path):
                    baselines["python-calamine"] = lambda path=path: calamine_values(path)
                compare(case, ours, baselines, rows, number=1, repeat=3)
                memory.append((case, peak_memory(ours), peak_memory(baseline)))
        title = "Native sheet reads (ratio = baseline time / our time; above 1: the module is faster)"
        if python_calamine is None:
            title += "; python-calamine not installed"
        print_table(title, rows)
        print("\nPeak traced memory (tracemalloc)")
        for label, ours_peak, baseline_peak in memory:
            print(f"  {label:<60} {ours_peak / 2**20:8.2f} MiB   openpyxl {baseline_peak / 2**20:8.2f} MiB"
                  f"   ours/openpyxl {ours_peak / baseline_peak:5.2f}")


if __name__ == "__main__":
    main()
