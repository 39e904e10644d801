"""Load a header-row table from an .xlsx worksheet as records.

    python3 examples/table_records.py

Row 1 holds the headers; every row below is one record. The table ends at the
first empty header cell (to the right) and at the first row whose first cell is
empty (downwards): rows after such a gap are not read.
"""
from __future__ import annotations

import os
import tempfile
import warnings

import openpyxl

import zoru_doziv

# Selecting a sheet by name goes through openpyxl's older get_sheet_by_name,
# which warns on every use; the warning is expected.
warnings.filterwarnings("ignore", message="Call to deprecated function get_sheet_", category=DeprecationWarning)


def write_staff(path: str) -> None:
    book = openpyxl.Workbook()
    sheet = book.create_sheet("Staff", 0)
    rows = [
        ("Id", "Name", "Team"),
        ("e1", "Ann", "sales"),
        ("e2", "Bob", "support"),
        ("e3", "Eve", "sales"),
        (None, None, None),  # an empty first cell: the table ends here
        ("e9", "Not read", "-"),
    ]
    for row in rows:
        sheet.append(row)
    book.save(path)


def main() -> None:
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "staff.xlsx")
        write_staff(path)

        records = zoru_doziv.load_a_list_of_dict_from_xlsx(path, sheet="Staff")
        print("records:", records)

        # Keyed by the "Id" column (a header name or a zero-based column position).
        by_id = zoru_doziv.load_a_dict_of_dict_from_xlsx(path, sheet=0, key="Id")
        print("e2 ->", by_id["e2"])

        # Keyed by a column with repeated values: the later row wins.
        by_team = zoru_doziv.load_a_dict_of_dict_from_xlsx(path, key="Team")
        print("teams:", sorted(by_team), "sales ->", by_team["sales"]["Name"])

        # At most two columns and one data row.
        print("limited:", zoru_doziv.load_a_list_of_dict_from_xlsx(path, column_count=2, row_count=1))


if __name__ == "__main__":
    main()
