// The two table loaders: a header row, then one record per data row.
#include "module/runtime.hpp"
#include "sheets/at_line.hpp"
#include "sheets/exports.hpp"
#include "sheets/native_shared_strings.hpp"
#include "sheets/read_only_rows.hpp"
#include "sheets/wrapper_names.hpp"
#include "sheets/messages.hpp"

#include <cstring>
#include <memory>

namespace zoru {
namespace {

using namespace wrapper_names;

// The source lines of the steps both loaders share.
struct Lines {
    int open, sheet_test, by_position, by_name;
    int headers, first_column, header_loop, header_cell, header_test, header_end, header_append, header_next;
    int data_rows, first_row, row_loop, data_row, end_test, column_range, column_index, value, value_append,
        row_append, row_next;
};

// Steps of the list loader. `open_page`, `read_headers` and `read_data_rows` take a `Lines`, so
// one set of helpers serves both loaders and each reports its own steps to `call.at`.
constexpr Lines list_lines{.open = 352, .sheet_test = 353, .by_position = 354, .by_name = 356, .headers = 357,
                           .first_column = 358, .header_loop = 359, .header_cell = 360, .header_test = 361,
                           .header_end = 362, .header_append = 365, .header_next = 366, .data_rows = 367,
                           .first_row = 368, .row_loop = 369, .data_row = 370, .end_test = 371, .column_range = 373,
                           .column_index = 374, .value = 375, .value_append = 376, .row_append = 377,
                           .row_next = 378};
// Steps of the dict loader. Its data rows are read only after the key checks, which the loader
// reports to `call.at` itself, so `data_rows` starts further on than in `list_lines`.
constexpr Lines dict_lines{.open = 397, .sheet_test = 398, .by_position = 399, .by_name = 401, .headers = 402,
                           .first_column = 403, .header_loop = 404, .header_cell = 405, .header_test = 406,
                           .header_end = 407, .header_append = 410, .header_next = 411, .data_rows = 420,
                           .first_row = 421, .row_loop = 422, .data_row = 423, .end_test = 424, .column_range = 426,
                           .column_index = 427, .value = 428, .value_append = 429, .row_append = 430,
                           .row_next = 431};

// An `isinstance` test, so `bool` and int subclasses pass too. By contrast, the one-pass checks in
// this file use `PyLong_CheckExact`.
bool is_int(PyObject* obj) { return isinstance(obj, reinterpret_cast<PyObject*>(&PyLong_Type)); }

// Values that the loaders can compare and hash without running code of a caller.
bool is_plain_value(PyObject* value) {
    if (value == Py_None || PyUnicode_CheckExact(value) || PyLong_CheckExact(value) || PyFloat_CheckExact(value) ||
        PyBool_Check(value))
        return true;
    // The `datetime` module's C types are static types whose `tp_name` starts with `"datetime."`.
    // A subclass defined in Python is a heap type and fails the test.
    PyTypeObject* type = Py_TYPE(value);
    return !(type->tp_flags & Py_TPFLAGS_HEAPTYPE) && std::strncmp(type->tp_name, "datetime.", 9) == 0;
}

// `page.cell(row, column).value`, read in one pass over the sheet when the
// page is openpyxl's own read-only worksheet and the limits are plain ints
// (so no code of a caller runs between two reads); else cell by cell. Once
// code of a caller may have run (a value of another type was compared), or
// the pass could not answer, the rest is read cell by cell.
class PageCells {
public:
    // The one-pass reader is tried only when both limits are exact ints, because the loops compare
    // them with `compare_true`, and an int subclass could run its own comparison between two
    // reads. `rows_` stays empty when `over` gives no reader, and then every read goes through
    // `page.cell`.
    PageCells(PyObject* page, PyObject* column_count, PyObject* row_count) : page_(Ref::borrow(page)) {
        if (PyLong_CheckExact(column_count) && PyLong_CheckExact(row_count)) rows_ = ReadOnlyRows::over(page);
    }

    // Code of a caller may have run since the last value.
    void leave_one_pass() { rows_.reset(); }

    Ref value(long long row, long long column) {
        if (rows_) {
            // A null result means the pass had no answer for this cell. The reader is dropped, and
            // this and every later cell go through `page.cell`.
            if (Ref found = rows_->value(row, column)) {
                // A value of another type will be compared later by `ends_header` or `ends_table`
                // and may run its own `__eq__`. So the value is still returned, but the pass ends
                // after it.
                if (!is_plain_value(found)) leave_one_pass();
                return found;
            }
            leave_one_pass();
        }
        // Fallback: builds fresh ints and reads `page.cell(row, column).value`, running whatever
        // the page's class defines.
        Ref row_number = Ref::steal(PyLong_FromLongLong(row));
        Ref column_number = Ref::steal(PyLong_FromLongLong(column));
        return attr(call_method(page_, cell, row_number, column_number), wrapper_names::value);
    }

private:
    Ref page_;
    std::unique_ptr<ReadOnlyRows> rows_;
};

// An exact str is tested by its length with no call. Anything else is compared to `""` with `==`,
// so a str subclass or another type decides for itself.
bool is_empty_text(PyObject* value) {
    if (PyUnicode_CheckExact(value)) return PyUnicode_GET_LENGTH(value) == 0;
    return compare_true(value, empty_text, Py_EQ);
}

// Ends the header row: `header is None or header == ""`.
bool ends_header(PyObject* header) { return header == Py_None || is_empty_text(header); }

// Ends the table: the first cell compares equal to None or to "".
bool ends_table(PyObject* first) {
    // `None` is matched by identity first, with no comparison at all.
    if (first == Py_None) return true;
    const bool plain = PyUnicode_CheckExact(first) || PyLong_CheckExact(first) || PyFloat_CheckExact(first) ||
                       PyBool_Check(first);
    // Exact str, int, float and bool never compare equal to `None`, so only other types get the
    // `== None` call. For example, `0` is plain, is not empty text, and does not end the table.
    if (!plain && compare_true(first, Py_None, Py_EQ)) return true;
    return is_empty_text(first);
}

// Tries `load_workbook_natively` first. If it yields nothing, calls the `_load_xlsx` global with
// `read_only=True, data_only=True`. The workbook goes back through `book`, so the loader keeps
// holding it while it reads the page.
Ref open_page(Call& call, const Lines& lines, PyObject* xlsx_name, PyObject* sheet, Ref& book) {
    call.at(lines.open);
    Ref load = global(load_xlsx);
    book = load_workbook_natively(load, xlsx_name, Py_True, Py_True);
    if (!book) book = call_with_keywords(load, {xlsx_name}, {{read_only, Py_True}, {data_only, Py_True}});
    call.at(lines.sheet_test);
    // An int or bool `sheet` indexes `book.worksheets`, and anything else goes to
    // `get_sheet_by_name`. An index out of range or an unknown name raises from there.
    if (is_int(sheet)) {
        static const Name worksheets{"worksheets"};
        call.at(lines.by_position);
        return item(attr(book, worksheets), sheet);
    }
    call.at(lines.by_name);
    return call_method(book, get_sheet_by_name, sheet);
}

// Reads row 1 up to the first empty header or the column limit; leaves in
// `column_count` the number of headers when an empty header ended the row.
Ref read_headers(Call& call, const Lines& lines, PageCells& cells, Ref& column_count) {
    call.at(lines.headers);
    Ref headers = new_list();
    Ref zero = integer(0);
    // `column_count` ≤ 0 means no limit: only an empty header stops the loop. For example, headers
    // A, B, "" with limit 0 give two headers and set `column_count` to 2, while a limit of 3 reads
    // at most columns 1 to 3 and leaves the limit as given unless an empty header comes first.
    for (long long column_index = 1;; ++column_index) {
        call.at(lines.header_loop);
        Ref index = Ref::steal(PyLong_FromLongLong(column_index));
        // The two comparisons run in this order, and the second runs only when the first is false.
        // With `column_count` 3 and index 4, both are false and the loop stops.
        if (!compare_true(index, column_count, Py_LE) && !compare_true(column_count, zero, Py_LE)) break;
        call.at(lines.header_cell);
        Ref header = cells.value(1, column_index);
        call.at(lines.header_test);
        if (ends_header(header)) {
            call.at(lines.header_end);
            column_count = Ref::steal(PyLong_FromLongLong(column_index - 1));
            break;
        }
        call.at(lines.header_append);
        append(headers, header);
        call.at(lines.header_next);
    }
    return headers;
}

// Reads the data rows from row 2 down to the first empty first cell or the row limit.
Ref read_data_rows(Call& call, const Lines& lines, PageCells& cells, PyObject* column_count, PyObject* row_count) {
    call.at(lines.data_rows);
    Ref data_rows = new_list();
    Ref zero = integer(0);
    // Data starts at row 2 under the header. `row_count` 0 means no limit. Otherwise `row_count`
    // counts data rows: with 2, rows 2 and 3 are read and the loop stops at row 4 (position 3). A
    // negative `row_count` reads no rows.
    for (long long row_index = 2;; ++row_index) {
        call.at(lines.row_loop);
        if (!compare_true(row_count, zero, Py_EQ)) {
            Ref position = Ref::steal(PyLong_FromLongLong(row_index - 1));
            if (!compare_true(position, row_count, Py_LE)) break;
        }
        call.at(lines.data_row);
        call.at(lines.end_test);
        // The first cell is read here for the end test and read again as column 1 below. Both
        // reads go through `cells`, which keeps the same path and errors as two separate `cell`
        // calls.
        if (ends_table(cells.value(row_index, 1))) break;
        call.at(lines.column_range);
        // After `read_headers`, `column_count` is either the header count (when an empty header
        // ended row 1) or the caller's limit. That makes every data row exactly as wide as the
        // header list.
        const Py_ssize_t columns = range_length(column_count);
        // The row's list is made at its final length: appending would leave
        // room to spare in every row of the table.
        Ref data_row = list_of_nones(columns);
        for (Py_ssize_t column = 0; column < columns; ++column) {
            call.at(lines.value);
            Ref value = cells.value(row_index, column + 1);
            call.at(lines.value_append);
            // `set_list_item` takes `value` by move, and the list slot starts as `None`.
            set_list_item(data_row, column, std::move(value));
        }
        call.at(lines.row_append);
        append(data_rows, data_row);
        call.at(lines.row_next);
    }
    return data_rows;
}

// `item[headers[index]] = data_row[index]` for each index of range(column_count).
Ref make_record(Call& call, int range_line, int set_line, PyObject* headers, PyObject* data_row,
                PyObject* column_count) {
    // Keys come from `headers` in column order. Two columns with the same header leave the later
    // column's value under that key.
    Ref record = new_dict();
    call.at(range_line);
    const Py_ssize_t columns = range_length(column_count);
    for (Py_ssize_t index = 0; index < columns; ++index) {
        call.at(set_line);
        Ref value = Ref::steal(PySequence_GetItem(data_row, index));
        Ref header = Ref::steal(PySequence_GetItem(headers, index));
        set_item(record, header, value);
    }
    return record;
}

// Reads every data row before building any dict, so a failing cell stops the call before any
// records exist. The result keeps the sheet's row order.
Ref load_a_list_of_dict_from_xlsx(Call& call, PyObject* xlsx_name, PyObject* sheet, PyObject* column_count_arg,
                                  PyObject* row_count) {
    Ref book;
    Ref page = open_page(call, list_lines, xlsx_name, sheet, book);
    Ref column_count = Ref::borrow(column_count_arg);
    PageCells cells(page, column_count, row_count);
    Ref headers = read_headers(call, list_lines, cells, column_count);
    Ref data_rows = read_data_rows(call, list_lines, cells, column_count, row_count);

    call.at(380);
    Ref result = new_list();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(data_rows.get()); ++i) {
        call.at(382);
        Ref record = make_record(call, 383, 384, headers, PyList_GET_ITEM(data_rows.get(), i), column_count);
        call.at(385);
        append(result, record);
    }
    return result;
}

// `key` picks the column whose value keys each record. An int is used directly as an index into
// each data row. A str is looked up with `headers.index`, which raises `ValueError` when no header
// matches. Any other type raises `TypeError`.
Ref load_a_dict_of_dict_from_xlsx(Call& call, PyObject* xlsx_name, PyObject* sheet, PyObject* column_count_arg,
                                  PyObject* row_count, PyObject* key) {
    Ref book;
    Ref page = open_page(call, dict_lines, xlsx_name, sheet, book);
    Ref column_count = Ref::borrow(column_count_arg);
    PageCells cells(page, column_count, row_count);
    Ref headers = read_headers(call, dict_lines, cells, column_count);

    Ref key_index;
    call.at(413);
    if (is_int(key)) {
        call.at(414);
        key_index = Ref::borrow(key);
    } else if (at_line(call, 415) && isinstance(key, reinterpret_cast<PyObject*>(&PyUnicode_Type))) {
        static const Name index{"index"};
        call.at(416);
        key_index = call_method(headers, index, key);
    } else {
        call.at(418);
        raise(captured(Builtin::TypeError), "Argument \"key\" must be an object of int or str.");
    }

    // A key of an int or str subclass (or a bool) is not exact, and once it is used, code of the
    // caller may have run; from here on the cells are read one by one.
    if (!PyLong_CheckExact(key) && !PyUnicode_CheckExact(key)) cells.leave_one_pass();
    Ref data_rows = read_data_rows(call, dict_lines, cells, column_count, row_count);

    call.at(433);
    Ref result = new_dict();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(data_rows.get()); ++i) {
        PyObject* data_row = PyList_GET_ITEM(data_rows.get(), i);
        call.at(436);
        Ref key_value = item(data_row, key_index);
        call.at(437);
        // Only a key that is `None` itself is refused. Rows with equal keys leave the later row's
        // record under that key, because `set_item` replaces it.
        if (key_value.get() == Py_None) {
            call.at(438);
            raise(captured(Builtin::ValueError), "None key found.");
        }
        Ref record = make_record(call, 439, 440, headers, data_row, column_count);
        call.at(441);
        set_item(result, key_value, record);
    }
    return result;
}

// Each entry is a name, a default and an annotation, and `Value::absent()` marks a required
// argument. `column_count` and `row_count` default to 0, which the loops take as no limit.
constexpr Param list_params[] = {
    {"xlsx_name", Value::absent(), Value::str("str")},
    {"sheet", Value::integer(0), Value::generic("_Union", "int", "str")},
    {"column_count", Value::integer(0), Value::str("int")},
    {"row_count", Value::integer(0), Value::str("int")},
};
constexpr Param dict_params[] = {
    {"xlsx_name", Value::absent(), Value::str("str")},
    {"sheet", Value::integer(0), Value::generic("_Union", "int", "str")},
    {"column_count", Value::integer(0), Value::str("int")},
    {"row_count", Value::integer(0), Value::str("int")},
    {"key", Value::integer(0), Value::generic("_Union", "int", "str")},
};

}  // namespace

// Ties the exported name, the parameter table and the return annotation to the C++ body through
// `body<...>`.
extern const FunctionSpec load_a_list_of_dict_from_xlsx_function{
    .name = "load_a_list_of_dict_from_xlsx", .qualname = "load_a_list_of_dict_from_xlsx", .line = 346,
    .params = list_params,
    .returns = Value::generic("_List", "dict"),
    .body = body<load_a_list_of_dict_from_xlsx>};

extern const FunctionSpec load_a_dict_of_dict_from_xlsx_function{
    .name = "load_a_dict_of_dict_from_xlsx", .qualname = "load_a_dict_of_dict_from_xlsx", .line = 390,
    .params = dict_params,
    .returns = Value::generic("_Dict", "str", "dict"),
    .body = body<load_a_dict_of_dict_from_xlsx>};

}  // namespace zoru
