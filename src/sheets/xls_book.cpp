// XLSBook: an .xls workbook opened with xlrd; it cannot be saved.
#include "module/runtime.hpp"
#include "sheets/at_line.hpp"
#include "sheets/exports.hpp"
#include "sheets/wrapper_names.hpp"
#include "sheets/messages.hpp"
#include "sheets/wrapper_params.hpp"

namespace zoru {
namespace {

using namespace wrapper_names;

// Opens the file with the `_load_xls` global, looked up when called, and stores the book under the
// mangled name `_XLSBook__book`, which every other member reads.
Ref init(Call& call, PyObject* self, PyObject* filename) {
    call.at(139);
    Ref book = call_object(global(load_xls), filename);
    set_attr(self, xls_book, book);
    return none();
}

// Calls the book's `sheet_names()` on each access, so the names are never cached.
Ref sheet_names_getter(Call& call, PyObject* self) {
    call.at(143);
    return call_method(attr(self, xls_book), sheet_names);
}

// xlrd's `nsheets` attribute, read from the book on each access.
Ref sheet_count_getter(Call& call, PyObject* self) {
    static const Name nsheets{"nsheets"};
    call.at(147);
    return attr(attr(self, xls_book), nsheets);
}

// An int (bool included) selects by position and a str selects by name. Anything else raises
// `TypeError` with `bad_sheet_id`. The xlrd sheet is wrapped by whatever the `XLSSheet` global
// holds when the call runs.
Ref get_sheet_method(Call& call, PyObject* self, PyObject* sheet_id) {
    static const Name sheet_by_index{"sheet_by_index"}, sheet_by_name{"sheet_by_name"};
    Ref sheet;
    call.at(150);
    if (isinstance(sheet_id, reinterpret_cast<PyObject*>(&PyLong_Type))) {
        call.at(151);
        sheet = call_method(attr(self, xls_book), sheet_by_index, sheet_id);
    } else if (at_line(call, 152) && isinstance(sheet_id, reinterpret_cast<PyObject*>(&PyUnicode_Type))) {
        call.at(153);
        sheet = call_method(attr(self, xls_book), sheet_by_name, sheet_id);
    } else {
        call.at(155);
        raise(captured(Builtin::TypeError), bad_sheet_id);
    }
    call.at(157);
    return call_object(global(XLSSheet), sheet);
}

// Always raises `AttributeError`, whatever `filename` is, and never touches the book.
Ref save_method(Call& call, PyObject*, PyObject*) {
    call.at(160);
    raise(captured(Builtin::AttributeError), "Saving XLS book is not supported by this library. Use XLSX instead.");
}

constexpr Param init_params[] = {{"self"}, {"filename", Value::absent(), Value::str("str")}};

const FunctionSpec init_function{.name = "__init__", .qualname = "XLSBook.__init__", .line = 138,
                                 .params = init_params, .body = body<init>};
const FunctionSpec sheet_names_function{
    .name = "sheet_names", .qualname = "XLSBook.sheet_names", .line = 142, .params = self_only,
    .returns = Value::generic("_List", "str"),
    .body = body<sheet_names_getter>};
const FunctionSpec sheet_count_function{.name = "sheet_count", .qualname = "XLSBook.sheet_count", .line = 146,
                                        .params = self_only, .returns = Value::str("int"),
                                        .body = body<sheet_count_getter>};
const FunctionSpec get_sheet_function{.name = "get_sheet", .qualname = "XLSBook.get_sheet", .line = 149,
                                      .params = sheet_id_params, .body = body<get_sheet_method>};
const FunctionSpec save_function{.name = "save", .qualname = "XLSBook.save", .line = 159,
                                 .params = filename_params, .body = body<save_method>};

// `sheet_names` and `sheet_count` are exposed as properties, and the other members as methods.
constexpr Member members[] = {
    Member::method(init_function),        Member::property(sheet_names_function),
    Member::property(sheet_count_function), Member::method(get_sheet_function),
    Member::method(save_function),
};

}  // namespace

extern const ClassSpec XLSBook_class{.name = "XLSBook", .qualname = "XLSBook", .line = 137, .members = members};

}  // namespace zoru
