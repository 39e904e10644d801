// Direct reads of an xlrd sheet's cell values.
//
// xlrd's `cell(row, column)` builds a new Cell object to hand back one value
// that the sheet already holds in its row lists; a whole-sheet read takes the
// values from those lists instead, in the same order and with the same errors.
#pragma once

#include "module/ref.hpp"

namespace zoru {

// True when `sheet` is exactly xlrd's Sheet class, its `cell` and the Cell
// class it builds are xlrd's own, and it keeps no formatting information.
bool is_plain_xlrd_sheet(PyObject* sheet);

class XlrdCells {
public:
    // `sheet` must have passed is_plain_xlrd_sheet.
    explicit XlrdCells(PyObject* sheet);

    // What `sheet.cell(row, column).value` gives.
    Ref value(Py_ssize_t row, Py_ssize_t column);

private:
    Ref types_;   // the sheet's `_cell_types`
    Ref values_;  // the sheet's `_cell_values`
    Py_ssize_t row_ = -1;
    Ref type_row_, value_row_;
};

}  // namespace zoru
