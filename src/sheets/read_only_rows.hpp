// One streaming pass over an openpyxl read-only worksheet.
//
// openpyxl's `cell(row, column)` on a read-only worksheet parses the sheet's
// XML again from its first row on every call, so reading a table cell by cell
// costs time proportional to the square of its rows. `ReadOnlyRows` parses the
// sheet once and answers the same questions with the same values.
#pragma once

#include "module/ref.hpp"
#include "sheets/native_rows.hpp"

#include <vector>

namespace zoru {

// True when `worksheet` is exactly openpyxl's read-only worksheet class and
// every step of its `cell` lookup is still openpyxl's own (nothing patched on
// the class, the instance or the module that the lookup uses).
bool is_plain_read_only_worksheet(PyObject* worksheet);

class ReadOnlyRows {
public:
    // `worksheet` must have passed is_plain_read_only_worksheet. The sheet's
    // source is opened at the first read, as the first `cell` call would.
    explicit ReadOnlyRows(PyObject* worksheet);
    ~ReadOnlyRows();
    ReadOnlyRows(const ReadOnlyRows&) = delete;
    ReadOnlyRows& operator=(const ReadOnlyRows&) = delete;

    // What `worksheet.cell(row, column).value` gives (row, column >= 1).
    // Rows must be asked for in non-decreasing order.
    Ref value(long long row, long long column);

private:
    void open();
    void advance_to(long long row);
    void keep_row(PyObject* cells);
    void keep_native_row(NativeRow& row);

    Ref worksheet_;
    Ref source_;
    Ref rows_;  // the parser's generator of (row number, cells)
    std::unique_ptr<NativeRows> native_;  // the same rows, read natively
    bool finished_ = false;
    // The highest row number the parser has given so far, and that row's
    // values by column. For a wanted row r, `cell` answers from the first row
    // in file order whose number is at least r; rows that come after a higher
    // number never answer anything.
    long long furthest_ = 0;
    std::vector<Ref> by_column_;
};

}  // namespace zoru
