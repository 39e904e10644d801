/*
 * Measures a worksheet's used extent by running its `iter_rows(values_only=True)` once, keeping
 * the last non-empty row position and the widest row.
 */
#include "sheets/sheet_extent.hpp"

#include <algorithm>

#include "module/names.hpp"

namespace zoru {

SheetExtent extent_by_iter_rows(PyObject* worksheet) {
    static const Name iter_rows{"iter_rows"}, values_only{"values_only"};
    Ref rows = call_with_keywords(attr(worksheet, iter_rows), {}, {{values_only, Py_True}});
    Ref iterator = iterate(rows);
    SheetExtent extent;
    Py_ssize_t position = 0;
    while (Ref row = next(iterator)) {
        ++position;
        const Py_ssize_t width = length(row);
        // Empty rows still advance `position` but never set the end: rows of widths 3, 0, 2 give
        // rows 3 and columns 3.
        if (width > 0) {
            extent.rows = position;
            extent.columns = std::max(extent.columns, width);
        }
    }
    return extent;
}

}  // namespace zoru
