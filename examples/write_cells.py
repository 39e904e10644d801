"""Write cells into an .xlsx workbook and save it.

    python3 examples/write_cells.py

The workbook wrappers open existing files, so the script first makes an empty
workbook with openpyxl, then fills and saves it through zoru_doziv.
"""
from __future__ import annotations

import os
import tempfile
import warnings

import openpyxl

import zoru_doziv

# Expected: the workbook wrappers use openpyxl's older sheet-name calls.
warnings.filterwarnings("ignore", message="Call to deprecated function get_sheet_", category=DeprecationWarning)


def main() -> None:
    with tempfile.TemporaryDirectory() as folder:
        blank = os.path.join(folder, "blank.xlsx")
        openpyxl.Workbook().save(blank)

        book = zoru_doziv.ExcelBook(blank)
        sheet = book.get_sheet(0)
        readings = [("sensor", "value"), ("north", 12.5), ("south", 9.75)]
        for row_index, row in enumerate(readings):
            for column_index, value in enumerate(row):
                sheet.set_cell_value(row_index, column_index, value)  # zero-based

        saved = os.path.join(folder, "readings.xlsx")
        book.save(saved)  # .xls books cannot be saved: XLSBook.save raises AttributeError

        again = zoru_doziv.ExcelBook(saved, read_only=True).get_sheet(0)
        print("saved:", again.dump_content())


if __name__ == "__main__":
    main()
