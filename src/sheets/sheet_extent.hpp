// How far a worksheet that records no size reaches.
#pragma once

#include "module/ref.hpp"

namespace zoru {

// The part of a sheet that holds cells, counted from row 1 and column 1.
struct SheetExtent {
    Py_ssize_t rows = 0;
    Py_ssize_t columns = 0;
};

// The extent that openpyxl's `worksheet.iter_rows()` shows: up to the last
// row it gives with any cell, as wide as the widest row it gives. Reads the
// whole sheet once through the package.
SheetExtent extent_by_iter_rows(PyObject* worksheet);

}  // namespace zoru
