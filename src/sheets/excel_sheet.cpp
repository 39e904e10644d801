// ExcelSheet: one set of cell methods over either wrapper, and dump_content.
#include "module/runtime.hpp"
#include "module/traceback.hpp"
#include "sheets/at_line.hpp"
#include "sheets/exports.hpp"
#include "sheets/member_specs.hpp"
#include "sheets/editable_cells.hpp"
#include "sheets/read_only_package.hpp"
#include "sheets/read_only_rows.hpp"
#include "sheets/wrapper_names.hpp"
#include "sheets/wrapper_checks.hpp"
#include "sheets/xlrd_cells.hpp"
#include "sheets/wrapper_params.hpp"

#include <memory>
#include <optional>

namespace zoru {
namespace {

using namespace wrapper_names;

Ref init(Call& call, PyObject* self, PyObject* sheet) {
    Ref inner;
    call.at(71);
    if (isinstance(sheet, global(xls_native))) {
        call.at(72);
        inner = call_object(global(XLSSheet), sheet);
    } else if (at_line(call, 73) && isinstance(sheet, global(xlsx_native))) {
        call.at(74);
        inner = call_object(global(XLSXSheet), sheet);
    } else if (at_line(call, 75) && (isinstance(sheet, global(XLSSheet)) || isinstance(sheet, global(XLSXSheet)))) {
        call.at(76);
        inner = Ref::borrow(sheet);
    } else {
        call.at(78);
        raise(captured(Builtin::TypeError), "Invalid sheet type.");
    }
    set_attr(self, excel_sheet, inner);
    return none();
}

Ref native_handle_getter(Call& call, PyObject* self) {
    call.at(82);
    return attr(attr(self, excel_sheet), native_handle);
}

Ref row_count_getter(Call& call, PyObject* self) {
    call.at(86);
    return attr(attr(self, excel_sheet), row_count);
}

Ref column_count_getter(Call& call, PyObject* self) {
    call.at(90);
    return attr(attr(self, excel_sheet), column_count);
}

Ref get_cell_value_method(Call& call, PyObject* self, PyObject* row, PyObject* column) {
    call.at(ExcelSheet_get_cell_value_read_line);
    return call_method(attr(self, excel_sheet), get_cell_value, row, column);
}

Ref set_cell_value_method(Call& call, PyObject* self, PyObject* row, PyObject* column, PyObject* new_value) {
    call.at(96);
    call_method(attr(self, excel_sheet), set_cell_value, row, column, new_value);
    return none();
}

// ---- dump_content -----------------------------------------------------------

// An ExcelSheet, or the wrapper inside it, that answers cell reads with the
// module's own members only: nothing a caller wrote runs while it is read.
bool is_own_wrapper(PyObject* obj, PyObject* inner_name, const FunctionSpec& get_value,
                    const FunctionSpec& rows, const FunctionSpec& columns) {
    return plain_attribute_access(obj) && binds_own_method(obj, get_cell_value, get_value) &&
           has_own_property(obj, row_count, rows) && has_own_property(obj, column_count, columns) &&
           !lookup_in_class(obj, inner_name);
}

// The read-only worksheet records no size at all.
bool is_unsized(PyObject* worksheet) {
    static const Name max_row{"max_row"}, max_column{"max_column"};
    return attr(worksheet, max_row).get() == Py_None && attr(worksheet, max_column).get() == Py_None;
}

// Where dump_content takes its values from. When the whole chain down to the
// package object is the module's and the package's own, values come straight
// from the package's data: an openpyxl read-only sheet is read in one pass, an
// editable one without openpyxl's per-call overhead, an xlrd sheet from its
// row lists. Otherwise every value goes through `self.get_cell_value(row,
// column)`, and so does every value after a direct read had to stop.
class CellSource {
public:
    explicit CellSource(PyObject* self) {
        if (!is_own_wrapper(self, excel_sheet, ExcelSheet_get_cell_value_function, ExcelSheet_row_count_function,
                            ExcelSheet_column_count_function))
            return;
        Ref inner = attr_or_null(self, excel_sheet);
        if (!inner) return;
        if (is_own_wrapper(inner, xlsx_sheet, XLSXSheet_get_cell_value_function, XLSXSheet_row_count_function,
                           XLSXSheet_column_count_function)) {
            worksheet_ = attr_or_null(inner, xlsx_sheet);
            if (!worksheet_) return;
            read_only_ = ReadOnlyRows::over(worksheet_);
            if (!read_only_) editable_ = EditableCells::over(worksheet_);
            inner_reader_ = &XLSXSheet_get_cell_value_function;
            inner_read_line_ = XLSXSheet_get_cell_value_read_line;
        } else if (is_own_wrapper(inner, xls_sheet, XLSSheet_get_cell_value_function, XLSSheet_row_count_function,
                                  XLSSheet_column_count_function)) {
            Ref sheet = attr_or_null(inner, xls_sheet);
            if (sheet && is_plain_xlrd_sheet(sheet)) {
                xlrd_ = std::make_unique<XlrdCells>(sheet);
                inner_reader_ = &XLSSheet_get_cell_value_function;
                inner_read_line_ = XLSSheet_get_cell_value_read_line;
            }
        }
    }

    // The column count cannot change while the sheet is read: reading it for
    // the first row is enough.
    bool fixed_columns() const { return editable_ != nullptr; }

    Ref value(PyObject* self, Py_ssize_t row, Py_ssize_t column) {
        try {
            if (read_only_) {
                if (Ref found = read_only_->value(row + 1, column + 1)) return found;
                read_only_.reset();
            } else if (editable_) {
                if (Ref found = editable_->value(row + 1, column + 1)) return found;
                editable_.reset();
            } else if (xlrd_) {
                return xlrd_->value(row, column);
            }
        } catch (const PyError&) {
            // The entries the two wrapper calls would have added.
            add_traceback(*inner_reader_, inner_read_line_);
            add_traceback(ExcelSheet_get_cell_value_function, ExcelSheet_get_cell_value_read_line);
            throw;
        }
        Ref row_index = Ref::steal(PyLong_FromSsize_t(row));
        Ref column_index = Ref::steal(PyLong_FromSsize_t(column));
        return call_method(self, get_cell_value, row_index, column_index);
    }

    // The extent of a read-only sheet whose row or column count is None; no
    // value when the sheet is of another kind.
    std::optional<SheetExtent> measure(PyObject* self) {
        if (read_only_ && is_unsized(worksheet_)) {
            SheetExtent extent;
            if (read_only_->measure(extent)) return extent;
            read_only_.reset();
        }
        Ref sheet = worksheet_ ? Ref::borrow(worksheet_.get()) : attr(self, native_handle);
        if (!is_read_only_worksheet(sheet)) return std::nullopt;
        return extent_by_iter_rows(sheet);
    }

private:
    Ref worksheet_;  // the openpyxl worksheet, when the chain is the module's own
    std::unique_ptr<ReadOnlyRows> read_only_;
    std::unique_ptr<EditableCells> editable_;
    std::unique_ptr<XlrdCells> xlrd_;
    // The wrapper's get_cell_value that a direct read stands in for.
    const FunctionSpec* inner_reader_ = nullptr;
    int inner_read_line_ = 0;
};

// A row or column count of the sheet: the one its wrapper reports, or, where
// an openpyxl read-only sheet reports None (it records no size), the one
// measured over its cells.
class Counts {
public:
    Counts(CellSource& source, PyObject* self) : source_(source), self_(self) {}

    Py_ssize_t rows(PyObject* reported) {
        if (reported == Py_None && measured()) return extent_->rows;
        return range_length(reported);
    }
    Py_ssize_t columns(PyObject* reported) {
        if (reported == Py_None && measured()) return extent_->columns;
        return range_length(reported);
    }

private:
    bool measured() {
        if (!tried_) {
            tried_ = true;
            extent_ = source_.measure(self_);
        }
        return extent_.has_value();
    }

    CellSource& source_;
    PyObject* self_;
    bool tried_ = false;
    std::optional<SheetExtent> extent_;
};

Ref dump_content_method(Call& call, PyObject* self) {
    call.at(99);
    Ref data = new_list();
    call.at(100);
    Ref reported_rows = attr(self, row_count);
    Py_ssize_t rows = reported_rows.get() == Py_None ? -1 : range_length(reported_rows);
    CellSource source(self);
    Counts counts(source, self);
    if (rows < 0) rows = counts.rows(reported_rows);
    Py_ssize_t columns = -1;
    for (Py_ssize_t row_index = 0; row_index < rows; ++row_index) {
        call.at(101);
        call.at(102);
        if (columns < 0 || !source.fixed_columns()) columns = counts.columns(attr(self, column_count));
        // Made at its final length: appending would leave room to spare in every row.
        Ref row = list_of_nones(columns);
        for (Py_ssize_t column_index = 0; column_index < columns; ++column_index) {
            call.at(103);
            Ref value = source.value(self, row_index, column_index);
            call.at(104);
            set_list_item(row, column_index, std::move(value));
        }
        call.at(105);
        append(data, row);
    }
    return data;
}

constexpr Param init_params[] = {
    {"self"},
    {"sheet", Value::absent(), Value::computed([] {
         return subscript(module_name("_Union"), {module_name("_XLSXSheetNative"), module_name("_XLSSheetNative"),
                                                  module_name("XLSSheet"), module_name("XLSXSheet")});
     })}};

const FunctionSpec init_function{.name = "__init__", .qualname = "ExcelSheet.__init__", .line = 70,
                                 .params = init_params, .body = body<init>};
const FunctionSpec native_handle_function{.name = "native_handle", .qualname = "ExcelSheet.native_handle",
                                          .line = 81, .params = self_only, .body = body<native_handle_getter>};
const FunctionSpec set_cell_value_function{.name = "set_cell_value", .qualname = "ExcelSheet.set_cell_value",
                                           .line = 95, .params = cell_value_params, .body = body<set_cell_value_method>};
const FunctionSpec dump_content_function{
    .name = "dump_content", .qualname = "ExcelSheet.dump_content", .line = 98, .params = self_only,
    .returns = Value::generic("_List", "_List"),
    .body = body<dump_content_method>};

}  // namespace

extern const FunctionSpec ExcelSheet_row_count_function{
    .name = "row_count", .qualname = "ExcelSheet.row_count", .line = 85, .params = self_only,
    .returns = Value::str("int"), .body = body<row_count_getter>};
extern const FunctionSpec ExcelSheet_column_count_function{
    .name = "column_count", .qualname = "ExcelSheet.column_count", .line = 89, .params = self_only,
    .returns = Value::str("int"), .body = body<column_count_getter>};
extern const FunctionSpec ExcelSheet_get_cell_value_function{
    .name = "get_cell_value", .qualname = "ExcelSheet.get_cell_value", .line = 92, .params = cell_params,
    .body = body<get_cell_value_method>};

namespace {
constexpr Member members[] = {
    Member::method(init_function),
    Member::property(native_handle_function),
    Member::property(ExcelSheet_row_count_function),
    Member::property(ExcelSheet_column_count_function),
    Member::method(ExcelSheet_get_cell_value_function),
    Member::method(set_cell_value_function),
    Member::method(dump_content_function),
};
}  // namespace

extern const ClassSpec ExcelSheet_class{.name = "ExcelSheet", .qualname = "ExcelSheet", .line = 69,
                                        .members = members};

}  // namespace zoru
