// One streaming pass over an openpyxl read-only worksheet.
//
// openpyxl's `cell(row, column)` on a read-only worksheet parses the sheet's
// XML again from its first row on every call, so reading a table cell by cell
// costs time proportional to the square of its rows. `ReadOnlyRows` runs the
// same parser once and answers the same questions with the same values.
#pragma once

#include "module/ref.hpp"
#include "sheets/native_rows.hpp"
#include "sheets/sheet_extent.hpp"

#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace zoru {

class ReadOnlyRows {
public:
    // A reader for `worksheet`, or null when its `cell` calls cannot be
    // answered from one pass (reads_through_package is false).
    static std::unique_ptr<ReadOnlyRows> over(PyObject* worksheet);
    explicit ReadOnlyRows(PyObject* worksheet);
    ~ReadOnlyRows();
    ReadOnlyRows(const ReadOnlyRows&) = delete;
    ReadOnlyRows& operator=(const ReadOnlyRows&) = delete;

    // What `worksheet.cell(row, column).value` gives (row, column >= 1).
    // Rows must be asked for in non-decreasing order. A null Ref without an
    // exception means that the pass cannot answer (see make_parser, or the
    // parser gave something that openpyxl's own parser never gives): this and
    // every later value must then come from `cell` itself.
    Ref value(long long row, long long column);

    // For a sheet that records no size: the extent that extent_by_iter_rows
    // gives, found in the same pass. Reads the whole sheet ahead, keeping the
    // rows for `value`; call it before the first `value`. False (no exception)
    // when the pass cannot answer, as for `value`.
    bool measure(SheetExtent& extent);

private:
    // One row of the file that can answer `cell` calls: its values by column,
    // in column order, the later of two cells in one column winning as in
    // openpyxl's `_get_row`.
    struct Row {
        long long number = 0;
        std::vector<std::pair<long long, Ref>> cells;
        long long last_column = 0;  // of the last cell in the file, as iter_rows measures rows
        bool has_cells = false;
    };

    bool open();
    void close();
    // The next row that can answer: one read ahead, else parse_row's.
    bool next_row(Row& row);
    // The next row in the file whose number is above every number before it
    // (only such rows can answer). False at the end of the sheet, or when the
    // pass cannot answer (then `given_up_`).
    bool parse_row(Row& row);
    bool read_row(PyObject* parsed, Row& row);
    void read_native_row(NativeRow& native, Row& row);
    // The next `(row number, cells)` of the pass, natively read when it can be.
    bool next_parsed(Row& row);
    bool advance_to(long long row);

    Ref worksheet_;
    Ref source_;
    Ref rows_;  // the parser's generator of (row number, cells)
    std::unique_ptr<NativeRows> native_;  // the same rows, read natively
    bool finished_ = false;
    bool given_up_ = false;
    long long parsed_furthest_ = 0;  // the highest row number parsed so far
    std::deque<Row> ahead_;          // rows read ahead by `measure`
    // For a wanted row r, `cell` answers from the first row in file order
    // whose number is at least r. `current_` is the last such row taken.
    Row current_;
};

}  // namespace zoru
