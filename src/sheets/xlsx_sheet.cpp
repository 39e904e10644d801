// XLSXSheet: cell access to one openpyxl worksheet, indexes counted from 0.
#include "module/runtime.hpp"
#include "sheets/exports.hpp"
#include "sheets/member_specs.hpp"
#include "sheets/wrapper_names.hpp"
#include "sheets/wrapper_params.hpp"

namespace zoru {
namespace {

using namespace wrapper_names;

// Does nothing when assertions are disabled. Otherwise row and column must both compare >= 0 under
// Python's own comparison, or AssertionError is raised; row 0 with column -1 fails.
void assert_not_negative(PyObject* row, PyObject* column) {
    if (!assertions_enabled()) return;
    Ref zero = integer(0);
    if (!compare_true(row, zero, Py_GE) || !compare_true(column, zero, Py_GE)) throw_assertion_error();
}

// `sheet.cell(row + 1, column + 1[, value])`, in the order Python evaluates it.
template <class... Extra>
Ref one_based_cell(PyObject* self, PyObject* row, PyObject* column, const Extra&... new_value) {
    // The sheet and its cell method are looked up before the additions, so an attribute error is
    // raised ahead of any error from adding 1. Row 0, column 2 becomes cell(1, 3). The pack is
    // empty for a read and holds one value for a write, passed as the third positional argument.
    Ref sheet = attr(self, xlsx_sheet);
    Ref cell_method = attr(sheet, cell);
    Ref one = integer(1);
    Ref shifted_row = Ref::steal(PyNumber_Add(row, one));
    Ref shifted_column = Ref::steal(PyNumber_Add(column, one));
    return call_object(cell_method, shifted_row, shifted_column, new_value...);
}

// Stores the native sheet under xlsx_sheet, which every other member reads.
Ref init(Call& call, PyObject* self, PyObject* sheet) {
    call.at(23);
    set_attr(self, xlsx_sheet, sheet);
    return none();
}

Ref native_handle_getter(Call& call, PyObject* self) {
    call.at(27);
    return attr(self, xlsx_sheet);
}

// Checks the indexes, then returns the value attribute of the cell for the 1-based position. Its
// recorded line comes from the shared constant XLSXSheet_get_cell_value_read_line rather than a
// literal.
Ref get_cell_value_method(Call& call, PyObject* self, PyObject* row, PyObject* column) {
    call.at(30);
    assert_not_negative(row, column);
    call.at(XLSXSheet_get_cell_value_read_line);
    return attr(one_based_cell(self, row, column), value);
}

// Passes new_value as the third argument of cell, which stores it; the returned cell is dropped
// and None is returned.
Ref set_cell_value_method(Call& call, PyObject* self, PyObject* row, PyObject* column, PyObject* new_value) {
    call.at(34);
    assert_not_negative(row, column);
    call.at(35);
    one_based_cell(self, row, column, new_value);
    return none();
}

// Returns openpyxl's max_row without any shift: a max_row of 5 means the valid 0-based rows are
// 0..4.
Ref row_count_getter(Call& call, PyObject* self) {
    static const Name max_row{"max_row"};
    call.at(39);
    return attr(attr(self, xlsx_sheet), max_row);
}

// Returns max_column unshifted, in the same way as row_count.
Ref column_count_getter(Call& call, PyObject* self) {
    static const Name max_column{"max_column"};
    call.at(43);
    return attr(attr(self, xlsx_sheet), max_column);
}

// Makes sheet a required parameter, annotated with the global _XLSXSheetNative.
constexpr Param init_params[] = {{"self"}, {"sheet", Value::absent(), Value::global("_XLSXSheetNative")}};

const FunctionSpec init_function{.name = "__init__", .qualname = "XLSXSheet.__init__", .line = 22,
                                 .params = init_params, .body = body<init>};
const FunctionSpec native_handle_function{.name = "native_handle", .qualname = "XLSXSheet.native_handle",
                                          .line = 26, .params = self_only,
                                          .returns = Value::global("_XLSXSheetNative"),
                                          .body = body<native_handle_getter>};
const FunctionSpec set_cell_value_function{.name = "set_cell_value", .qualname = "XLSXSheet.set_cell_value",
                                           .line = 33, .params = cell_value_params, .body = body<set_cell_value_method>};

}  // namespace

// These three specs have external linkage so that other files can refer to them; the remaining
// specs stay in the unnamed namespace.
extern const FunctionSpec XLSXSheet_get_cell_value_function{
    .name = "get_cell_value", .qualname = "XLSXSheet.get_cell_value", .line = 29, .params = cell_params,
    .body = body<get_cell_value_method>};
extern const FunctionSpec XLSXSheet_row_count_function{
    .name = "row_count", .qualname = "XLSXSheet.row_count", .line = 38, .params = self_only,
    .returns = Value::str("int"), .body = body<row_count_getter>};
extern const FunctionSpec XLSXSheet_column_count_function{
    .name = "column_count", .qualname = "XLSXSheet.column_count", .line = 42, .params = self_only,
    .returns = Value::str("int"), .body = body<column_count_getter>};

namespace {
// Lists native_handle, row_count and column_count as properties and the others as methods.
constexpr Member members[] = {
    Member::method(init_function),
    Member::property(native_handle_function),
    Member::method(XLSXSheet_get_cell_value_function),
    Member::method(set_cell_value_function),
    Member::property(XLSXSheet_row_count_function),
    Member::property(XLSXSheet_column_count_function),
};
}  // namespace

extern const ClassSpec XLSXSheet_class{.name = "XLSXSheet", .qualname = "XLSXSheet", .line = 21, .members = members};

}  // namespace zoru
