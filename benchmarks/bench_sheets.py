"""Whole-sheet reads of a 10,000-row table against plain openpyxl reads of the
same file that build the same results; and the dump of an editable 5,000-row
sheet against openpyxl's editable load plus iter_rows(values_only=True)."""
import datetime
import gc
import os
import tempfile
import time
import warnings

import openpyxl

import zoru_doziv as z
from harness import peak_memory, print_table

ROWS, COLUMNS = 10_000, 10
EDITABLE_ROWS = 5_000


def write_table(path, rows=ROWS):
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.append([f"Column {c}" for c in range(1, COLUMNS + 1)])
    start = datetime.datetime(2020, 1, 1)
    for i in range(rows):
        sheet.append([
            f"row-{i}", i, i * 0.25, start + datetime.timedelta(hours=i), f"text {i % 97}",
            None if i % 7 == 0 else i * 3, i % 2 == 0, None if i % 5 == 0 else f"note {i}", -i, i / 7,
        ])
    book.save(path)


def table_rows(path):
    book = openpyxl.load_workbook(path, read_only=True, data_only=True)
    return list(book.worksheets[0].iter_rows(values_only=True))


def value_at(rows, row, column):
    return rows[row][column] if row < len(rows) and column < len(rows[row]) else None


def table_records(rows):
    headers = []
    while value_at(rows, 0, len(headers)) not in (None, ""):
        headers.append(rows[0][len(headers)])
    records = []
    for index in range(1, len(rows) + 1):
        if value_at(rows, index, 0) in (None, ""):
            break
        records.append([value_at(rows, index, c) for c in range(len(headers))])
    return headers, records


def baseline_list(path):
    headers, records = table_records(table_rows(path))
    return [dict(zip(headers, values)) for values in records]


def baseline_dict(path):
    headers, records = table_records(table_rows(path))
    return {values[0]: dict(zip(headers, values)) for values in records}


def baseline_dump(path):
    sheet = openpyxl.load_workbook(path, read_only=True).worksheets[0]
    return [list(row) for row in sheet.iter_rows(values_only=True)]


def editable_dump(path):
    return z.ExcelBook(path).get_sheet(0).dump_content()


def baseline_editable(path):
    sheet = openpyxl.load_workbook(path).worksheets[0]
    return [list(row) for row in sheet.iter_rows(values_only=True)]


def interleaved(label, ours, baseline_name, baseline, repeat=7, setup=lambda: ()):
    """A table row for print_table from runs that take turns, so that a load that
    other processes put on the machine falls on both sides alike. Each run calls
    func(*setup()), timing the call only."""
    ours_times, baseline_times = [], []
    for _ in range(repeat):
        for func, times in ((ours, ours_times), (baseline, baseline_times)):
            arguments = setup()
            gc.collect()
            start = time.perf_counter()
            func(*arguments)
            times.append(time.perf_counter() - start)
    return label, min(ours_times), {baseline_name: min(baseline_times) / min(ours_times)}


def main():
    warnings.simplefilter("ignore", DeprecationWarning)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "table.xlsx")
        write_table(path)
        cases = [
            ("load_a_list_of_dict_from_xlsx", lambda: z.load_a_list_of_dict_from_xlsx(path),
             lambda: baseline_list(path)),
            ("load_a_dict_of_dict_from_xlsx", lambda: z.load_a_dict_of_dict_from_xlsx(path),
             lambda: baseline_dict(path)),
            ("ExcelBook.dump_sheet_content_of_book", lambda: z.ExcelBook.dump_sheet_content_of_book(0, path),
             lambda: baseline_dump(path)),
        ]
        rows, memory = [], []
        for label, ours, baseline in cases:
            assert ours() == baseline(), label
            rows.append(interleaved(label, ours, "pure Python", baseline, repeat=5))
            ours_peak, baseline_peak = peak_memory(ours), peak_memory(baseline)
            memory.append((label, ours_peak, baseline_peak))
        print_table(f"Sheet reads, {ROWS:,} rows x {COLUMNS} columns (ratio = baseline time / our time)", rows)

        editable_path = os.path.join(folder, "editable.xlsx")
        write_table(editable_path, EDITABLE_ROWS)
        assert editable_dump(editable_path) == baseline_editable(editable_path)
        editable_rows = [
            interleaved("ExcelBook(path).get_sheet(0).dump_content", lambda: editable_dump(editable_path),
                        "openpyxl load + iter_rows", lambda: baseline_editable(editable_path)),
            # the same without the load, which takes most of the time on both sides
            interleaved("  dump_content of a loaded sheet", lambda sheet: z.ExcelSheet(sheet).dump_content(),
                        "iter_rows of a loaded sheet",
                        lambda sheet: [list(row) for row in sheet.iter_rows(values_only=True)],
                        setup=lambda: (openpyxl.load_workbook(editable_path).worksheets[0],)),
        ]
        print_table(f"Editable sheet, {EDITABLE_ROWS:,} rows x {COLUMNS} columns, the load included "
                    "(ratio = baseline time / our time; at least 0.67 is within 1.5 times)", editable_rows)
        print("\nPeak traced memory (tracemalloc)")
        for label, ours_peak, baseline_peak in memory:
            print(f"  {label:<44} {ours_peak / 2**20:8.2f} MiB   baseline {baseline_peak / 2**20:8.2f} MiB"
                  f"   ours/baseline {ours_peak / baseline_peak:5.2f}")


if __name__ == "__main__":
    main()
