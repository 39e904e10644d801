#include "sheets/read_only_rows.hpp"
#include "module/exceptions.hpp"
#include "module/interpreter_exit.hpp"
#include "module/names.hpp"
#include "sheets/read_only_package.hpp"

#include <algorithm>
#include <climits>

namespace zoru {
namespace {

// An exact int that fits in a long long.
bool plain_number(PyObject* obj, long long& number) {
    if (!PyLong_CheckExact(obj)) return false;
    int overflow = 0;
    number = PyLong_AsLongLongAndOverflow(obj, &overflow);
    if (number == -1 && PyErr_Occurred()) throw_error();
    return overflow == 0;
}

bool by_column(const std::pair<long long, Ref>& a, const std::pair<long long, Ref>& b) { return a.first < b.first; }

// Puts a row's cells, taken in file order, in column order; the later of two
// cells in one column wins.
void order_by_column(std::vector<std::pair<long long, Ref>>& cells) {
    std::stable_sort(cells.begin(), cells.end(), by_column);
    auto kept = cells.begin();
    for (auto it = cells.begin(); it != cells.end(); ++it) {
        if (kept != cells.begin() && (kept - 1)->first == it->first)
            *(kept - 1) = std::move(*it);
        else
            *kept++ = std::move(*it);
    }
    cells.erase(kept, cells.end());
}

}  // namespace

std::unique_ptr<ReadOnlyRows> ReadOnlyRows::over(PyObject* worksheet) {
    if (!reads_through_package(worksheet)) return nullptr;
    return std::make_unique<ReadOnlyRows>(worksheet);
}

ReadOnlyRows::ReadOnlyRows(PyObject* worksheet) : worksheet_(Ref::borrow(worksheet)) {}

ReadOnlyRows::~ReadOnlyRows() {
    if (!source_) return;
    run_in_destructor([this] { close(); });
}

// Like leaving `with source:` after the last row: the parser (and what it
// has built of the document) goes first.
void ReadOnlyRows::close() {
    ExceptionSetAside pending;
    native_ = nullptr;
    rows_ = nullptr;
    close_reporting_errors(source_);
}

// Opens the source as the first `cell` call would, then makes the parser.
bool ReadOnlyRows::open() {
    static const Name get_source{"_get_source"}, parse{"parse"};
    source_ = call_method(worksheet_, get_source);
    Ref parser = make_parser(worksheet_, source_);
    if (!parser) {
        given_up_ = true;
        return false;
    }
    native_ = NativeRows::over(worksheet_, parser);
    rows_ = call_method(parser, parse);
    return true;
}

// Takes the parser's `(row number, cells)` apart. False for anything that
// openpyxl's own parser does not give.
bool ReadOnlyRows::read_row(PyObject* parsed, Row& row) {
    if (!PyTuple_CheckExact(parsed) || PyTuple_GET_SIZE(parsed) != 2) return false;
    PyObject* cells = PyTuple_GET_ITEM(parsed, 1);
    if (!plain_number(PyTuple_GET_ITEM(parsed, 0), row.number) || !PyList_CheckExact(cells)) return false;
    static const Name column_key{"column"}, value_key{"value"};
    row.cells.clear();
    row.has_cells = PyList_GET_SIZE(cells) > 0;
    row.last_column = 0;
    bool ordered = true;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(cells); ++i) {
        PyObject* cell = PyList_GET_ITEM(cells, i);
        if (!PyDict_CheckExact(cell)) return false;
        PyObject* column = PyDict_GetItemWithError(cell, column_key);
        PyObject* value = column ? PyDict_GetItemWithError(cell, value_key) : nullptr;
        if (PyErr_Occurred()) throw_error();
        long long position = 0;
        if (!value || !plain_number(column, position)) return false;
        row.last_column = position;
        if (position < 1) continue;  // `cell` never asks for such columns
        if (!row.cells.empty() && row.cells.back().first >= position) ordered = false;
        row.cells.emplace_back(position, Ref::borrow(value));
    }
    if (!ordered) order_by_column(row.cells);
    return true;
}

void ReadOnlyRows::read_native_row(NativeRow& native, Row& row) {
    row.number = native.number;
    row.cells.clear();
    row.has_cells = !native.cells.empty();
    row.last_column = 0;
    bool ordered = true;
    for (auto& [position, value] : native.cells) {
        row.last_column = position;
        if (position < 1) continue;
        if (!row.cells.empty() && row.cells.back().first >= position) ordered = false;
        row.cells.emplace_back(position, std::move(value));
    }
    if (!ordered) order_by_column(row.cells);
}

bool ReadOnlyRows::next_parsed(Row& row) {
    if (!native_) {
        Ref parsed = next(rows_);
        if (!parsed) return false;
        if (!read_row(parsed, row)) given_up_ = true;
        return true;
    }
    NativeRow native;
    if (!native_->next(native)) return false;
    if (native.parsed) {
        if (!read_row(native.parsed, row)) given_up_ = true;
    } else {
        read_native_row(native, row);
    }
    return true;
}

bool ReadOnlyRows::next_row(Row& row) {
    if (ahead_.empty()) return parse_row(row);
    row = std::move(ahead_.front());
    ahead_.pop_front();
    return true;
}

bool ReadOnlyRows::parse_row(Row& row) {
    if (finished_ || given_up_) return false;
    if (!source_ && !open()) return false;
    while (next_parsed(row)) {
        if (given_up_) return false;
        if (row.number <= parsed_furthest_) continue;  // an earlier row answers for it
        parsed_furthest_ = row.number;
        return true;
    }
    finished_ = true;
    if (!given_up_) close();  // the sheet has ended: nothing of the pass is needed any more
    return false;
}

bool ReadOnlyRows::advance_to(long long row) {
    while (current_.number < row) {
        if (!next_row(current_)) {
            if (given_up_) return false;
            current_.number = LLONG_MAX;  // the sheet has ended: nothing answers any more
            current_.cells.clear();
        }
    }
    return true;
}

Ref ReadOnlyRows::value(long long row, long long column) {
    if (given_up_ || !advance_to(row)) return nullptr;
    if (current_.number != row) return none();
    auto found = std::lower_bound(current_.cells.begin(), current_.cells.end(), std::make_pair(column, Ref()),
                                  by_column);
    if (found == current_.cells.end() || found->first != column) return none();
    return Ref::borrow(found->second.get());
}

bool ReadOnlyRows::measure(SheetExtent& extent) {
    if (given_up_) return false;
    long long rows = 0, columns = 0;
    Row row;
    while (parse_row(row)) {
        // iter_rows gives the row as a tuple up to its last cell's column.
        if (row.has_cells && row.last_column > 0) {
            rows = row.number;
            columns = std::max(columns, row.last_column);
        }
        ahead_.push_back(std::move(row));
        row = Row();
    }
    if (given_up_) return false;
    if (rows > PY_SSIZE_T_MAX || columns > PY_SSIZE_T_MAX) return false;
    extent.rows = static_cast<Py_ssize_t>(rows);
    extent.columns = static_cast<Py_ssize_t>(columns);
    return true;
}

}  // namespace zoru
