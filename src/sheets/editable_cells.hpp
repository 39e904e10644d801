// Cell reads of an editable openpyxl worksheet for a whole-sheet read.
//
// Read cell by cell, a whole sheet costs time proportional to the square of
// its size: the read asks for `max_column` once per row, and openpyxl looks at
// every cell of the sheet to answer. While everything a read goes through is
// openpyxl's own, reading cells inside the sheet's bounds creates cells only
// inside them, so the bounds cannot change during the read and one look at
// them is enough. `EditableCells` also finds existing cells without the calls
// of openpyxl's `cell`, and lets `cell` create the missing ones, so the sheet
// ends up holding exactly the cells that the cell-by-cell read leaves.
#pragma once

#include "module/ref.hpp"

#include <memory>

namespace zoru {

class EditableCells {
public:
    // A reader for `worksheet`, or null when it is not exactly openpyxl's
    // editable worksheet with everything its `cell` goes through unpatched,
    // and with cells that are all openpyxl's own under plain (row, column)
    // keys. Looks at every cell once.
    static std::unique_ptr<EditableCells> over(PyObject* worksheet);
    EditableCells(PyObject* worksheet, PyObject* cells, PyObject* cell_function);

    // What `worksheet.cell(row, column).value` gives (row, column >= 1), with
    // the same effect on the worksheet. A null Ref without an exception when
    // creating a cell before ran code that changed what `over` checked: this
    // and every later value must then come from `cell` itself.
    Ref value(long long row, long long column);

private:
    Ref worksheet_;
    Ref cells_;          // the worksheet's dict of cells by (row, column)
    Ref cell_function_;  // openpyxl's `Worksheet.cell`
    bool given_up_ = false;
};

}  // namespace zoru
