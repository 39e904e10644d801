"""Read a worksheet into a list of rows.

    python3 examples/read_sheet_rows.py [WORKBOOK.xlsx|WORKBOOK.xls [SHEET]]

Without arguments it writes a small sample workbook into a temporary folder and
reads that. SHEET is a zero-based position or a sheet name (default 0).
"""
from __future__ import annotations

import os
import sys
import tempfile
import warnings

import openpyxl

import zoru_doziv

# The workbook wrappers reach openpyxl through its older sheet-name calls,
# which warn on every use; these warnings are expected.
warnings.filterwarnings("ignore", message="Call to deprecated function get_sheet_", category=DeprecationWarning)


def write_sample(folder: str) -> str:
    path = os.path.join(folder, "inventory.xlsx")
    book = openpyxl.Workbook()
    sheet = book.create_sheet("Stock", 0)
    for row in [("Item", "Count", "Shelf"), ("bolts", 120, "A1"), ("nuts", 80, "A2"), ("washers", 300, None)]:
        sheet.append(row)
    book.save(path)
    return path


def print_rows(path: str, sheet_id: int | str) -> None:
    # ExcelBook picks openpyxl or xlrd by the extension, which must be exactly
    # ".xlsx" or ".xls"; the path must be a str, not a pathlib.Path.
    book = zoru_doziv.ExcelBook(path, read_only=True)
    print("sheets:", book.sheet_names)
    sheet = book.get_sheet(sheet_id)
    print(f"{sheet.row_count} rows x {sheet.column_count} columns")
    # Rows and columns count from 0: (0, 0) is the top-left cell.
    print("top-left cell:", sheet.get_cell_value(0, 0))
    for row in sheet.dump_content():
        print(row)


def main(arguments: list[str]) -> None:
    if arguments:
        sheet_id: int | str = 0
        if len(arguments) > 1:
            sheet_id = int(arguments[1]) if arguments[1].isdigit() else arguments[1]
        print_rows(arguments[0], sheet_id)
        return
    with tempfile.TemporaryDirectory() as folder:
        path = write_sample(folder)
        print_rows(path, "Stock")
        # The same rows in one call, by position:
        print(zoru_doziv.ExcelBook.dump_sheet_content_of_book(0, path))


if __name__ == "__main__":
    main(sys.argv[1:])
