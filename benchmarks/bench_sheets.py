"""Whole-sheet reads of a 10,000-row table against plain openpyxl reads of the
same file that build the same results."""
import datetime
import gc
import os
import tempfile
import tracemalloc
import warnings

import openpyxl

import zoru_doziv as z
from harness import compare, print_table

ROWS, COLUMNS = 10_000, 10


def write_table(path):
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.append([f"Column {c}" for c in range(1, COLUMNS + 1)])
    start = datetime.datetime(2020, 1, 1)
    for i in range(ROWS):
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


def peak_memory(func):
    gc.collect()
    tracemalloc.start()
    try:
        func()
        return tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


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
            compare(label, ours, {"pure Python": baseline}, rows, number=1, repeat=5)
            ours_peak, baseline_peak = peak_memory(ours), peak_memory(baseline)
            memory.append((label, ours_peak, baseline_peak))
        print_table(f"Sheet reads, {ROWS:,} rows x {COLUMNS} columns (ratio = baseline time / our time)", rows)
        print("\nPeak traced memory (tracemalloc)")
        for label, ours_peak, baseline_peak in memory:
            print(f"  {label:<44} {ours_peak / 2**20:8.2f} MiB   baseline {baseline_peak / 2**20:8.2f} MiB"
                  f"   ours/baseline {ours_peak / baseline_peak:5.2f}")


if __name__ == "__main__":
    main()
