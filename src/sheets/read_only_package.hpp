// openpyxl's read-only worksheet, the cell lookup it runs and the sheet
// parser, as the verified release ships them; and the tests that tell whether
// a one-pass read of a worksheet would give what its `cell` calls give.
#pragma once

#include "module/ref.hpp"

namespace zoru {

// True when `worksheet` is exactly openpyxl's read-only worksheet and all that
// its `cell` and `iter_rows` go through is still the release's own, unpatched:
// the methods of the worksheet, of its workbook, of the parser and of the
// cells, and the module-level names their code uses. Runs no code of a caller.
bool reads_through_package(PyObject* worksheet);

// A parser for one pass over `source`, which the worksheet's `_get_source`
// has just opened, made as the release's `_cells_by_row` makes it. A null Ref
// (no exception set) when the pass could run code of a caller or could differ
// from the `cell` calls: the workbook's settings or shared strings are not of
// the exact built-in types, the source is not a plain zip entry, or opening
// it changed something that reads_through_package checks.
Ref make_parser(PyObject* worksheet, PyObject* source);

// `obj` is an openpyxl read-only worksheet (subclasses included).
bool is_read_only_worksheet(PyObject* obj);

}  // namespace zoru
