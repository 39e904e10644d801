// ExcelBook: opens .xls or .xlsx by the file name's extension.
#include "module/runtime.hpp"
#include "sheets/at_line.hpp"
#include "sheets/exports.hpp"
#include "sheets/wrapper_names.hpp"
#include "sheets/messages.hpp"
#include "sheets/wrapper_params.hpp"

namespace zoru {
namespace {

using namespace wrapper_names;

// Chooses the wrapper by the extension alone: only the exact texts ".xls" and ".xlsx" are
// accepted, so "data.XLSX" or a name without an extension reaches the TypeError.
Ref init(Call& call, PyObject* self, PyObject* filename, PyObject* read_only_flag) {
    static const Name splitext{"splitext"};
    static const Name xls_extension{".xls"}, xlsx_extension{".xlsx"};
    // Each `call.at` marks the source line that a traceback entry reports for an exception raised
    // by the following step.
    call.at(165);
    Ref parts = call_method(global(path), splitext, filename);
    // splitext returns (root, ext), and index -1 takes ext, e.g. "out/book.xlsx" gives ".xlsx".
    Ref ext_name = item(parts, integer(-1));
    Ref book;
    call.at(166);
    if (compare_true(ext_name, xls_extension, Py_EQ)) {
        call.at(167);
        book = call_object(global(XLSBook), filename);
    } else if (at_line(call, 168) && compare_true(ext_name, xlsx_extension, Py_EQ)) {
        call.at(169);
        // Only the .xlsx wrapper receives `read_only`; the .xls wrapper is built from the file
        // name alone.
        book = call_with_keywords(global(XLSXBook), {filename}, {{read_only, read_only_flag}});
    } else {
        call.at(171);
        raise_with(captured(Builtin::TypeError),
                   text_with_field("Invalid extend file name: ", ext_name, ". It must be \".xls\" or \".xlsx\"."));
    }
    call.at(173);
    // Stored only after a wrapper was built; on the TypeError the instance gets no book attribute.
    set_attr(self, excel_book, book);
    return none();
}

Ref sheet_count_getter(Call& call, PyObject* self) {
    call.at(177);
    return attr(attr(self, excel_book), sheet_count);
}

Ref sheet_names_getter(Call& call, PyObject* self) {
    call.at(181);
    return attr(attr(self, excel_book), sheet_names);
}

Ref get_sheet_method(Call& call, PyObject* self, PyObject* sheet_id) {
    call.at(184);
    // The inner book returns its own sheet, and each call wraps it in a new ExcelSheet.
    Ref sheet = call_method(attr(self, excel_book), get_sheet, sheet_id);
    call.at(185);
    return call_object(global(ExcelSheet), sheet);
}

Ref save_method(Call& call, PyObject* self, PyObject* filename) {
    call.at(188);
    call_method(attr(self, excel_book), save, filename);
    return none();
}

// A static method: it opens the file with read_only set to True, then reads the whole sheet
// through `dump_content`.
Ref dump_sheet_content_of_book(Call& call, PyObject* sheet_id, PyObject* filename) {
    call.at(192);
    Ref book = call_object(global(ExcelBook), filename, Py_True);
    call.at(193);
    Ref sheet = call_method(book, get_sheet, sheet_id);
    call.at(194);
    return call_method(sheet, dump_content);
}

// Neither parameter has a default; the annotations are `_Union[str, int]` and the text "str".
constexpr Param dump_params[] = {{"sheet_id", Value::absent(), Value::generic("_Union", "str", "int")},
                                 {"filename", Value::absent(), Value::str("str")}};

// The `.line` values are the source lines that the traceback entries and code objects report for
// each function.
const FunctionSpec init_function{.name = "__init__", .qualname = "ExcelBook.__init__", .line = 164,
                                 .params = opening_params, .body = body<init>};
const FunctionSpec sheet_count_function{.name = "sheet_count", .qualname = "ExcelBook.sheet_count", .line = 176,
                                        .params = self_only, .returns = Value::str("int"),
                                        .body = body<sheet_count_getter>};
const FunctionSpec sheet_names_function{
    .name = "sheet_names", .qualname = "ExcelBook.sheet_names", .line = 180, .params = self_only,
    .returns = Value::generic("_List", "str"),
    .body = body<sheet_names_getter>};
const FunctionSpec get_sheet_function{.name = "get_sheet", .qualname = "ExcelBook.get_sheet", .line = 183,
                                      .params = sheet_id_params, .returns = Value::global("ExcelSheet"),
                                      .body = body<get_sheet_method>};
const FunctionSpec save_function{.name = "save", .qualname = "ExcelBook.save", .line = 187,
                                 .params = filename_params, .body = body<save_method>};
const FunctionSpec dump_function{.name = "dump_sheet_content_of_book",
                                 .qualname = "ExcelBook.dump_sheet_content_of_book", .line = 191,
                                 .params = dump_params, .body = body<dump_sheet_content_of_book>};

// Two entries are properties, read without a call; `dump_sheet_content_of_book` is bound as a
// static method, so it takes no `self`.
constexpr Member members[] = {
    Member::method(init_function),          Member::property(sheet_count_function),
    Member::property(sheet_names_function), Member::method(get_sheet_function),
    Member::method(save_function),          Member::static_method(dump_function),
};

}  // namespace

extern const ClassSpec ExcelBook_class{.name = "ExcelBook", .qualname = "ExcelBook", .line = 163, .members = members};

}  // namespace zoru
