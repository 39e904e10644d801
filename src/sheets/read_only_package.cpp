/*
 * Takes openpyxl's read-only worksheet, workbook, parser and cell classes once, checks each member
 * against the verified release, and pins every lookup so that later calls can spot patching with a
 * few comparisons. `reads_through_package` decides for each worksheet whether a single pass
 * matches its `cell` calls: exact classes, unchanged pins, no instance attributes that hide
 * methods, attribute values of exact built-in types, and an archive read from an interpreter file
 * object. `make_parser` repeats that test once the source is open, then builds the parser with
 * keywords chosen by the release's `parser_gets_timedelta_formats` flag.
 */
#include "sheets/read_only_package.hpp"

#include "module/names.hpp"
#include "module/shared_access.hpp"

#include <memory>

#include "sheets/openpyxl_release.hpp"
#include "sheets/package_originals.hpp"
#include "sheets/package_pins.hpp"
#include "sheets/wrapper_checks.hpp"

namespace zoru {
namespace {

// Filled in only when every check in `capture` passes; the class fields hold new references.
struct ReadOnlyPackage {
    PyObject* worksheet_class;
    PyObject* workbook_class;
    PyObject* parser_class;
    PyObject* datetime_class;
    PyObject* zip_file_class;
    PyObject* zip_entry_class;
    PyObject* file_classes[2];  // what a zip archive reads from without running Python code
    bool parser_gets_timedelta_formats;
    Pins pins;
};

// Passed as the defining module to `release_member`; members that the read-only worksheet inherits
// are checked against `worksheet_module`.
constexpr const char* worksheet_module = "openpyxl.worksheet.worksheet";
constexpr const char* read_only_module = "openpyxl.worksheet._read_only";
constexpr const char* reader_module = "openpyxl.worksheet._reader";
constexpr const char* read_only_cell_module = "openpyxl.cell.read_only";
constexpr const char* workbook_module = "openpyxl.workbook.workbook";

// Shared with the editable worksheet; the read-only class takes them over.
constexpr ReleaseMember shared_worksheet_members[] = {
    {"cell", "Worksheet.cell"},
    {"iter_rows", "Worksheet.iter_rows"},
};
constexpr ReleaseMember read_only_worksheet_members[] = {
    {"_get_cell", "ReadOnlyWorksheet._get_cell"},     {"_cells_by_row", "ReadOnlyWorksheet._cells_by_row"},
    {"_get_row", "ReadOnlyWorksheet._get_row"},       {"_get_source", "ReadOnlyWorksheet._get_source"},
    {"max_row", "ReadOnlyWorksheet.max_row"},         {"max_column", "ReadOnlyWorksheet.max_column"},
};
// Methods: an instance attribute of the same name would hide them.
constexpr const char* worksheet_methods[] = {"cell", "iter_rows", "_get_cell", "_cells_by_row", "_get_row",
                                             "_get_source"};
// The parser's methods, among them every method that the element dispatch table binds.
constexpr ReleaseMember parser_members[] = {
    {"__init__", "WorkSheetParser.__init__"},
    {"parse", "WorkSheetParser.parse"},
    {"parse_row", "WorkSheetParser.parse_row"},
    {"parse_cell", "WorkSheetParser.parse_cell"},
    {"parse_formula", "WorkSheetParser.parse_formula"},
    {"parse_column_dimensions", "WorkSheetParser.parse_column_dimensions"},
    {"parse_sheet_protection", "WorkSheetParser.parse_sheet_protection"},
    {"parse_extensions", "WorkSheetParser.parse_extensions"},
    {"parse_formatting", "WorkSheetParser.parse_formatting"},
    {"parse_legacy", "WorkSheetParser.parse_legacy"},
    {"parse_row_breaks", "WorkSheetParser.parse_row_breaks"},
    {"parse_col_breaks", "WorkSheetParser.parse_col_breaks"},
    {"parse_custom_views", "WorkSheetParser.parse_custom_views"},
};
constexpr ReleaseMember cell_members[] = {{"__init__", "ReadOnlyCell.__init__"}, {"value", "ReadOnlyCell.value"}};
// The workbook properties that `make_parser` reads through `attr`.
constexpr ReleaseMember workbook_members[] = {{"epoch", "Workbook.epoch"}, {"data_only", "Workbook.data_only"}};

// Instance data that the reads take as they are: no class may turn them into
// descriptors.
constexpr const char* worksheet_data[] = {"parent", "_shared_strings", "_worksheet_path", "_current_row",
                                          "_max_row", "_max_column"};
// Read straight from the workbook's instance dict by `make_parser` and `reads_plain_archive`.
constexpr const char* workbook_data[] = {"_archive", "_data_only", "_epoch", "_date_formats", "_timedelta_formats"};

// Returns a borrowed dict; the imported module's Ref can be dropped because `sys.modules` keeps
// the module alive.
PyObject* module_dict(const char* name) {
    Ref module = Ref::steal(PyImport_ImportModule(name));
    return PyModule_GetDict(module);  // kept alive by sys.modules
}

// Gives a null Ref when the name is absent or is not a type, so the identity comparisons in
// `capture` fail for anything that is not a class.
Ref module_class(const char* module, const char* name) {
    Ref found = dict_lookup(module_dict(module), name);
    return found && PyType_Check(found.get()) ? std::move(found) : Ref();
}

// Gives null when no verified release is installed or when any check fails; the `unique_ptr` then
// frees the partly filled package.
ReadOnlyPackage* capture() {
    const OpenpyxlRelease* release = verified_openpyxl_release();
    if (!release) return nullptr;
    auto package = std::make_unique<ReadOnlyPackage>();
    Pins& pins = package->pins;
    PyObject* globals = module_dict(read_only_module);
    PyObject* worksheet_class = pins.dict_item(globals, "ReadOnlyWorksheet");
    PyObject* parser_class = pins.dict_item(globals, "WorkSheetParser");
    PyObject* cell_class = pins.dict_item(globals, "ReadOnlyCell");
    PyObject* empty_cell = pins.dict_item(globals, "EMPTY_CELL");
    Ref workbook_class = module_class(workbook_module, "Workbook");
    // The classes reached through the read-only module's globals must be the very objects that
    // their defining modules hold, so rebinding a class in either place is refused.
    if (!worksheet_class || !PyType_Check(worksheet_class) || !workbook_class || !empty_cell ||
        parser_class != module_class(reader_module, "WorkSheetParser") ||
        cell_class != module_class(read_only_cell_module, "ReadOnlyCell"))
        return nullptr;

    static const Name value{"value"};
    // `EMPTY_CELL`'s class must define `value` as None, and the instance must not carry its own
    // `value`, so that an empty cell reads as None without running any code.
    if (!pins.release_members(worksheet_class, worksheet_module, shared_worksheet_members) ||
        !pins.release_members(worksheet_class, read_only_module, read_only_worksheet_members) ||
        !pins.release_members(parser_class, reader_module, parser_members) ||
        !pins.release_members(cell_class, read_only_cell_module, cell_members) ||
        !pins.release_members(workbook_class, workbook_module, workbook_members) ||
        !pins.plain_class_data(worksheet_class, worksheet_data) ||
        !pins.plain_class_data(workbook_class, workbook_data) ||
        pins.class_member(reinterpret_cast<PyObject*>(Py_TYPE(empty_cell)), "value") != Py_None ||
        instance_has(empty_cell, value))
        return nullptr;

    package->worksheet_class = Py_NewRef(worksheet_class);
    package->workbook_class = Py_NewRef(workbook_class);
    package->parser_class = Py_NewRef(parser_class);
    package->parser_gets_timedelta_formats = release->parser_gets_timedelta_formats;
    // Standard library classes used for exact-type tests later on; if any one of them cannot be
    // found, the package is not captured.
    Ref classes[] = {module_class("datetime", "datetime"), module_class("zipfile", "ZipFile"),
                     module_class("zipfile", "ZipExtFile"), module_class("io", "BufferedReader"),
                     module_class("io", "BytesIO")};
    for (const Ref& cls : classes)
        if (!cls) return nullptr;
    package->datetime_class = Py_NewRef(classes[0]);
    package->zip_file_class = Py_NewRef(classes[1]);
    package->zip_entry_class = Py_NewRef(classes[2]);
    package->file_classes[0] = Py_NewRef(classes[3]);
    package->file_classes[1] = Py_NewRef(classes[4]);
    return package.release();
}

// Every fast path starts from this result; a null package turns each of them down.
ReadOnlyPackage* package() { return captured_once(capture); }

// The instance attribute `name` as the instance dict `dict` holds it, or a
// null Ref. A strong reference: another thread may assign the attribute.
Ref instance_value(PyObject* dict, const char* name) { return dict_lookup(dict, name); }

// Exact ints only: the comparisons of an int subclass could run Python code.
bool is_int_or_none(PyObject* obj) { return obj == Py_None || PyLong_CheckExact(obj); }

// A set of style ids as the stylesheet makes it: exact ints in a set or dict.
bool is_plain_id_set(PyObject* obj) {
    // Set subclasses are rejected because they could override iteration; for a dict, iteration
    // goes over its keys. Example: `{1, 2}` passes, while `{1, "a"}` and null do not.
    if (!obj || !(Py_IS_TYPE(obj, &PySet_Type) || PyFrozenSet_CheckExact(obj) || PyDict_CheckExact(obj))) return false;
    Ref iterator = iterate(obj);
    while (Ref member = next(iterator))
        if (!PyLong_CheckExact(member.get())) return false;
    return true;
}

// The workbook reads its zip archive from a file object of the interpreter's
// own, so reading the sheet's source runs no code of a caller.
bool reads_plain_archive(PyObject* book, const ReadOnlyPackage& found) {
    // `PyObject_GenericGetDict` reads the instance dict without going through `__getattr__`. `fp`
    // is read through the exact `ZipFile` class, and it must be exactly a `BufferedReader` or a
    // `BytesIO`.
    Ref book_dict = Ref::steal(PyObject_GenericGetDict(book, nullptr));
    Ref archive = instance_value(book_dict, "_archive");
    if (!archive || !is_exact(archive, found.zip_file_class)) return false;
    static const Name fp{"fp"};
    Ref file = attr_or_null(archive, fp);
    return file && (is_exact(file, found.file_classes[0]) || is_exact(file, found.file_classes[1]));
}

}  // namespace

// The class-level checks and the pins are tested before anything on the instance is read.
bool reads_through_package(PyObject* worksheet) {
    ReadOnlyPackage* found = package();
    if (!found || !is_exact(worksheet, found->worksheet_class) || !is_plain_class(found->worksheet_class) ||
        !is_plain_class(found->parser_class) || !is_plain_class(found->workbook_class) || !found->pins.unchanged())
        return false;
    Ref dict = Ref::steal(PyObject_GenericGetDict(worksheet, nullptr));
    // A method name in the instance dict would hide the class's method from `cell` and
    // `iter_rows`.
    for (const char* method : worksheet_methods)
        if (PyDict_GetItemString(dict, method)) return false;
    Ref max_row = instance_value(dict, "_max_row");
    Ref max_column = instance_value(dict, "_max_column");
    Ref parent = instance_value(dict, "parent");
    // `_max_row` and `_max_column` may be absent, None or exact ints. `_current_row` must be
    // exactly None, and `parent` must be exactly the workbook class and read a plain archive.
    return (!max_row || is_int_or_none(max_row)) && (!max_column || is_int_or_none(max_column)) &&
           instance_value(dict, "_current_row").get() == Py_None && parent && is_exact(parent, found->workbook_class) &&
           reads_plain_archive(parent, *found);
}

Ref make_parser(PyObject* worksheet, PyObject* source) {
    ReadOnlyPackage* found = package();
    // The test is repeated because `_get_source` has just run Python code that could have changed
    // what it depends on.
    if (!found || !reads_through_package(worksheet) || !is_exact(source, found->zip_entry_class)) return nullptr;
    Ref dict = Ref::steal(PyObject_GenericGetDict(worksheet, nullptr));
    Ref book = instance_value(dict, "parent");
    if (!book) return nullptr;
    Ref book_dict = Ref::steal(PyObject_GenericGetDict(book, nullptr));
    static const Name data_only{"data_only"}, epoch{"epoch"}, date_formats{"date_formats"},
        timedelta_formats{"timedelta_formats"};
    Ref strings = instance_value(dict, "_shared_strings");
    Ref dates = instance_value(book_dict, "_date_formats");
    Ref durations = instance_value(book_dict, "_timedelta_formats");
    // The `epoch` property compares the stored epoch: it must be a plain datetime.
    Ref stored_epoch = instance_value(book_dict, "_epoch");
    // The `epoch` property compares against this stored value, so it must be exactly a `datetime`
    // before the property is read.
    if (!stored_epoch || !is_exact(stored_epoch, found->datetime_class)) return nullptr;
    // These reads go through the pinned `data_only` and `epoch` properties; the results must be an
    // exact bool and an exact `datetime`.
    Ref book_data_only = attr(book, data_only);
    Ref book_epoch = attr(book, epoch);
    if (!strings || !PyList_CheckExact(strings.get()) || !is_plain_id_set(dates) || !is_plain_id_set(durations) ||
        !PyBool_Check(book_data_only.get()) || !is_exact(book_epoch, found->datetime_class))
        return nullptr;
    Ref parser_class = Ref::borrow(found->parser_class);
    // `timedelta_formats` is passed only when the verified release's parser takes it.
    if (found->parser_gets_timedelta_formats)
        return call_with_keywords(parser_class, {source, strings},
                                  {{data_only, book_data_only}, {epoch, book_epoch}, {date_formats, dates},
                                   {timedelta_formats, durations}});
    return call_with_keywords(parser_class, {source, strings},
                              {{data_only, book_data_only}, {epoch, book_epoch}, {date_formats, dates}});
}

bool is_read_only_worksheet(PyObject* obj) {
    // Unlike the other checks, this one looks the class up on each call and accepts subclasses
    // through `isinstance`.
    Ref cls = module_class(read_only_module, "ReadOnlyWorksheet");
    return cls && isinstance(obj, cls);
}

}  // namespace zoru
