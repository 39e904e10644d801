// XLSXBook: an .xlsx workbook opened with openpyxl.
#include "module/runtime.hpp"
#include "sheets/at_line.hpp"
#include "sheets/exports.hpp"
#include "sheets/native_shared_strings.hpp"
#include "sheets/wrapper_names.hpp"
#include "sheets/messages.hpp"
#include "sheets/wrapper_params.hpp"

namespace zoru {
namespace {

using namespace wrapper_names;

// Opens the workbook through load_workbook_natively first. If that gives an empty reference, it
// calls the global load_xlsx with the filename as a positional argument and read_only as a
// keyword. The workbook is kept in the xlsx_book attribute. Every other member reads that
// attribute, so __init__ must have run before any of them.
Ref init(Call& call, PyObject* self, PyObject* filename, PyObject* read_only_flag) {
    call.at(111);
    Ref load = global(load_xlsx);
    Ref book = load_workbook_natively(load, filename, read_only_flag, nullptr);
    if (!book) book = call_with_keywords(load, {filename}, {{read_only, read_only_flag}});
    set_attr(self, xlsx_book, book);
    return none();
}

// Forwards to the workbook's get_sheet_names and returns its result unchanged, so the order of
// names is the workbook's own.
Ref sheet_names_getter(Call& call, PyObject* self) {
    static const Name get_sheet_names{"get_sheet_names"};
    call.at(115);
    return call_method(attr(self, xlsx_book), get_sheet_names);
}

// Reads the sheet_names property rather than the workbook directly, then returns the length of
// that sequence as a new int; three names give 3.
Ref sheet_count_getter(Call& call, PyObject* self) {
    call.at(119);
    Ref names = attr(self, sheet_names);
    return Ref::steal(PyLong_FromSsize_t(length(names)));
}

// Accepts an int index or a str name. An int is checked against the number of sheet names using
// Python comparisons: with 3 sheets, 3 and -1 raise ValueError and 2 selects names[2]. A bool is
// an int instance, so it takes the index branch. Anything that is neither int nor str raises
// TypeError. The resolved name goes to get_sheet_by_name, and the result is wrapped in the global
// XLSXSheet.
Ref get_sheet_method(Call& call, PyObject* self, PyObject* sheet_id) {
    Ref name = Ref::borrow(sheet_id);
    call.at(122);
    if (isinstance(sheet_id, reinterpret_cast<PyObject*>(&PyLong_Type))) {
        call.at(123);
        Ref names = attr(self, sheet_names);
        call.at(124);
        Ref count = Ref::steal(PyLong_FromSsize_t(length(names)));
        Ref zero = integer(0);
        if (compare_true(sheet_id, count, Py_GE) || compare_true(sheet_id, zero, Py_LT)) {
            call.at(125);
            raise_with(captured(Builtin::ValueError), text_with_field("Sheet index out of range: ", sheet_id));
        }
        call.at(126);
        // Indexes with the original Python int, which is already known to lie in 0..count-1.
        name = item(names, sheet_id);
    } else if (at_line(call, 127) && !isinstance(sheet_id, reinterpret_cast<PyObject*>(&PyUnicode_Type))) {
        call.at(128);
        raise(captured(Builtin::TypeError), bad_sheet_id);
    }
    call.at(130);
    Ref sheet = call_method(attr(self, xlsx_book), get_sheet_by_name, name);
    call.at(131);
    return call_object(global(XLSXSheet), sheet);
}

Ref save_method(Call& call, PyObject* self, PyObject* filename) {
    call.at(134);
    call_method(attr(self, xlsx_book), save, filename);
    return none();
}

const FunctionSpec init_function{.name = "__init__", .qualname = "XLSXBook.__init__", .line = 110,
                                 .params = opening_params, .body = body<init>};
const FunctionSpec sheet_names_function{
    .name = "sheet_names", .qualname = "XLSXBook.sheet_names", .line = 114, .params = self_only,
    .returns = Value::generic("_List", "str"),
    .body = body<sheet_names_getter>};
const FunctionSpec sheet_count_function{.name = "sheet_count", .qualname = "XLSXBook.sheet_count", .line = 118,
                                        .params = self_only, .returns = Value::str("int"),
                                        .body = body<sheet_count_getter>};
const FunctionSpec get_sheet_function{.name = "get_sheet", .qualname = "XLSXBook.get_sheet", .line = 121,
                                      .params = sheet_id_params, .body = body<get_sheet_method>};
const FunctionSpec save_function{.name = "save", .qualname = "XLSXBook.save", .line = 133,
                                 .params = filename_params, .body = body<save_method>};

// Declares sheet_names and sheet_count as properties and the other three members as methods, each
// bound to the spec above.
constexpr Member members[] = {
    Member::method(init_function),        Member::property(sheet_names_function),
    Member::property(sheet_count_function), Member::method(get_sheet_function),
    Member::method(save_function),
};

}  // namespace

// Makes the class spec visible outside this file so that the module can register XLSXBook with
// these members.
extern const ClassSpec XLSXBook_class{.name = "XLSXBook", .qualname = "XLSXBook", .line = 109, .members = members};

}  // namespace zoru
