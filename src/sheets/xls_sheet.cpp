// XLSSheet: read-only cell access to one xlrd sheet, indexes counted from 0.
#include "module/runtime.hpp"
#include "sheets/exports.hpp"
#include "sheets/member_specs.hpp"
#include "sheets/wrapper_names.hpp"
#include "sheets/wrapper_params.hpp"

namespace zoru {
namespace {

using namespace wrapper_names;

// Stores the xlrd sheet unchanged under `_XLSSheet__sheet`. The `_XLSSheetNative` annotation is
// the only statement of its type.
Ref init(Call& call, PyObject* self, PyObject* sheet) {
    call.at(48);
    set_attr(self, xls_sheet, sheet);
    return none();
}

// Returns the very object that `__init__` stored.
Ref native_handle_getter(Call& call, PyObject* self) {
    call.at(52);
    return attr(self, xls_sheet);
}

// Reads `nrows` from the xlrd sheet on every access, so the value is never cached.
Ref row_count_getter(Call& call, PyObject* self) {
    static const Name nrows{"nrows"};
    call.at(56);
    return attr(attr(self, xls_sheet), nrows);
}

Ref column_count_getter(Call& call, PyObject* self) {
    static const Name ncols{"ncols"};
    call.at(60);
    return attr(attr(self, xls_sheet), ncols);
}

// `row` and `column` go unchanged to xlrd's `cell`, counted from 0. The sheet and its `cell`
// attribute are read on every call, so a replaced `cell` is honoured.
Ref get_cell_value_method(Call& call, PyObject* self, PyObject* row, PyObject* column) {
    call.at(XLSSheet_get_cell_value_read_line);
    Ref sheet = attr(self, xls_sheet);
    Ref cell_method = attr(sheet, cell);
    return attr(call_object(cell_method, row, column), value);
}

// Always raises `NotImplementedError`, and the sheet is left untouched.
Ref set_cell_value_method(Call& call, PyObject*, PyObject*, PyObject*, PyObject*) {
    call.at(66);
    raise(captured(Builtin::NotImplementedError), "Writing to XLS is not supported by this library.");
}

constexpr Param init_params[] = {{"self"}, {"sheet", Value::absent(), Value::global("_XLSSheetNative")}};

const FunctionSpec init_function{.name = "__init__", .qualname = "XLSSheet.__init__", .line = 47,
                                 .params = init_params, .body = body<init>};
const FunctionSpec native_handle_function{.name = "native_handle", .qualname = "XLSSheet.native_handle",
                                          .line = 51, .params = self_only,
                                          .returns = Value::global("_XLSSheetNative"),
                                          .body = body<native_handle_getter>};
const FunctionSpec set_cell_value_function{.name = "set_cell_value", .qualname = "XLSSheet.set_cell_value",
                                           .line = 65, .params = cell_value_params, .body = body<set_cell_value_method>};

}  // namespace

// These three specs are extern, so code outside this file can refer to them. The remaining specs
// stay private to this file.
extern const FunctionSpec XLSSheet_row_count_function{
    .name = "row_count", .qualname = "XLSSheet.row_count", .line = 55, .params = self_only,
    .returns = Value::str("int"), .body = body<row_count_getter>};
extern const FunctionSpec XLSSheet_column_count_function{
    .name = "column_count", .qualname = "XLSSheet.column_count", .line = 59, .params = self_only,
    .returns = Value::str("int"), .body = body<column_count_getter>};
extern const FunctionSpec XLSSheet_get_cell_value_function{
    .name = "get_cell_value", .qualname = "XLSSheet.get_cell_value", .line = 62, .params = cell_params,
    .body = body<get_cell_value_method>};

namespace {
// `native_handle`, `row_count` and `column_count` are properties, and the rest are methods.
constexpr Member members[] = {
    Member::method(init_function),
    Member::property(native_handle_function),
    Member::property(XLSSheet_row_count_function),
    Member::property(XLSSheet_column_count_function),
    Member::method(XLSSheet_get_cell_value_function),
    Member::method(set_cell_value_function),
};
}  // namespace

extern const ClassSpec XLSSheet_class{.name = "XLSSheet", .qualname = "XLSSheet", .line = 46, .members = members};

}  // namespace zoru
