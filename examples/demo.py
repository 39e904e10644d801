"""A short tour of zoru_doziv: run it after installing the module."""
import os
import tempfile
import time
import traceback
import warnings

import openpyxl

import zoru_doziv as z


def section(title: str) -> None:
    print(f"\n== {title}")


section("bits and hexadecimal text")
flags = z.int_2_bool_list(0b1011, 6)
print("int_2_bool_list(0b1011, 6)         ->", flags)
print("bool_list_2_int(...)               ->", z.bool_list_2_int(flags))
print("bytes_to_hex(b'\\x01\\xab\\xff', ' ') ->", z.bytes_to_hex(b"\x01\xab\xff", " "))
print("hex_to_bytes('01 ab  ff', ' ')     ->", z.hex_to_bytes("01 ab  ff", " "))

with tempfile.TemporaryDirectory() as folder:
    section("a worksheet table")
    path = os.path.join(folder, "people.xlsx")
    book = openpyxl.Workbook()
    sheet = book.create_sheet("People", 0)
    rows: "list[tuple[str | int, ...]]" = [("Name", "Age", "City"), ("Ada", 36, "London"), ("Linus", 28, "Helsinki")]
    for row in rows:
        sheet.append(row)
    book.save(path)
    # The workbook wrappers use openpyxl's older sheet-name calls on purpose.
    warnings.simplefilter("ignore", DeprecationWarning)
    print("dump_sheet_content_of_book(0, ...) ->", z.ExcelBook.dump_sheet_content_of_book(0, path))
    print("load_a_list_of_dict_from_xlsx      ->", z.load_a_list_of_dict_from_xlsx(path))
    print("load_a_dict_of_dict_from_xlsx      ->", z.load_a_dict_of_dict_from_xlsx(path))

    section("a watched directory")
    observer = z.FileSystemObserver(folder, False)
    with open(os.path.join(folder, "new.txt"), "w") as handle:
        handle.write("hello")
    deadline = time.monotonic() + 5
    while not observer.changed and time.monotonic() < deadline:
        time.sleep(0.05)
    print("changed after writing a file       ->", observer.changed)
    observer.close()

section("background calls and callbacks")
proxy = z.ThreadProxy(True, sum, [1, 2, 3])
print("ThreadProxy(True, sum, [1, 2, 3])  ->", proxy.result)
callbacks = z.Callback()
callbacks.subscribe(str.upper)
callbacks.subscribe(len)
print("Callback dispatch of 'abc'         ->", callbacks("abc"))

section("containers")
headers = z.CIDict(Content_Type="text/plain")
print("CIDict(Content_Type=...)['CONTENT_TYPE'] ->", headers["CONTENT_TYPE"])
progress = z.Progress()
progress.progresses.append(3)
progress.subtotals.append(8)
print("Progress at 3 of 8                 ->", progress.percentage, progress.get_percentage(0, 1), progress.status)

section("small helpers")
print("binary_search([1, 3, 5, 7], 5)     ->", z.binary_search([1, 3, 5, 7], 5))
print("get_middle_value([4, 1, 3, 2])     ->", z.get_middle_value([4, 1, 3, 2]))
print("make_filename_valid('a/b:c?.txt')  ->", z.make_filename_valid("a/b:c?.txt"))
print("enum_member_names(Progress.Status) ->", z.enum_member_names(z.Progress.Status))

section("errors look like Python's")
try:
    z.hex_to_bytes("0x10", "")
except ValueError:
    traceback.print_exc(limit=-1)
