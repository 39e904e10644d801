#include "sheets/package_originals.hpp"
#include "module/exceptions.hpp"
#include "sheets/read_only_rows.hpp"

#include <climits>

#include "module/names.hpp"
#include "sheets/wrapper_checks.hpp"

namespace zoru {
namespace {

// What openpyxl's `cell` goes through on a read-only worksheet, as found the
// first time it is needed. Kept for the life of the process.
struct ReadOnlyOriginals {
    PyObject* worksheet_class;
    PyObject* module_globals;  // of openpyxl.worksheet._read_only
    PyObject* parser_class;
    PyObject* cell_class;
    PyObject* cell_init;
    PyObject* cell_value;
    PyObject* empty_cell;
};

struct MethodOrigin {
    const char* name;
    const char* module;
    const char* qualname;
};

// The worksheet methods that a `cell` call runs through.
constexpr MethodOrigin cell_methods[] = {
    {"cell", "openpyxl.worksheet.worksheet", "Worksheet.cell"},
    {"_get_cell", "openpyxl.worksheet._read_only", "ReadOnlyWorksheet._get_cell"},
    {"_cells_by_row", "openpyxl.worksheet._read_only", "ReadOnlyWorksheet._cells_by_row"},
    {"_get_row", "openpyxl.worksheet._read_only", "ReadOnlyWorksheet._get_row"},
    {"_get_source", "openpyxl.worksheet._read_only", "ReadOnlyWorksheet._get_source"},
};
constexpr std::size_t method_count = sizeof(cell_methods) / sizeof(cell_methods[0]);
PyObject* original_methods[method_count];

PyObject* module_global(PyObject* globals, const char* name) {
    PyObject* value = PyDict_GetItemString(globals, name);  // borrowed, no error set
    return value;
}

// Finds the originals through the package; null when they cannot be found or
// do not look like openpyxl's own (then the cell-by-cell reading is used).
ReadOnlyOriginals* capture_originals() {
    Ref module = Ref::steal_or_null(PyImport_ImportModule("openpyxl.worksheet._read_only"));
    Ref reader = module ? Ref::steal_or_null(PyImport_ImportModule("openpyxl.worksheet._reader")) : Ref();
    Ref cells = reader ? Ref::steal_or_null(PyImport_ImportModule("openpyxl.cell.read_only")) : Ref();
    if (!cells) return nullptr;

    PyObject* globals = PyModule_GetDict(module);
    PyObject* worksheet_class = module_global(globals, "ReadOnlyWorksheet");
    PyObject* parser_class = module_global(globals, "WorkSheetParser");
    PyObject* cell_class = module_global(globals, "ReadOnlyCell");
    PyObject* empty_cell = module_global(globals, "EMPTY_CELL");
    if (!worksheet_class || !PyType_Check(worksheet_class) || !parser_class || !cell_class || !empty_cell)
        return nullptr;
    PyObject* reader_globals = PyModule_GetDict(reader);
    PyObject* cells_globals = PyModule_GetDict(cells);
    if (parser_class != module_global(reader_globals, "WorkSheetParser") ||
        cell_class != module_global(cells_globals, "ReadOnlyCell") ||
        empty_cell != module_global(cells_globals, "EMPTY_CELL"))
        return nullptr;

    Ref methods[method_count];
    for (std::size_t i = 0; i < method_count; ++i) {
        Ref name = Ref::steal(PyUnicode_InternFromString(cell_methods[i].name));
        methods[i] = class_attribute(worksheet_class, name);
        if (!methods[i] || !is_function_named(methods[i], cell_methods[i].module, cell_methods[i].qualname))
            return nullptr;
    }
    static const Name init{"__init__"}, value{"value"};
    Ref cell_init = class_attribute(cell_class, init);
    Ref cell_value = class_attribute(cell_class, value);
    if (!cell_init || !is_function_named(cell_init, "openpyxl.cell.read_only", "ReadOnlyCell.__init__") ||
        !cell_value || !Py_IS_TYPE(cell_value.get(), &PyProperty_Type))
        return nullptr;

    for (std::size_t i = 0; i < method_count; ++i) original_methods[i] = methods[i].release();
    return new ReadOnlyOriginals{Py_NewRef(worksheet_class), Py_NewRef(globals),   Py_NewRef(parser_class),
                                 Py_NewRef(cell_class),      cell_init.release(), cell_value.release(),
                                 Py_NewRef(empty_cell)};
}

ReadOnlyOriginals* originals() { return captured_once(capture_originals); }

bool is_original_method(PyObject* worksheet, std::size_t index) {
    Ref name = Ref::steal(PyUnicode_InternFromString(cell_methods[index].name));
    return binds_method(worksheet, name, original_methods[index]);
}

}  // namespace

bool is_plain_read_only_worksheet(PyObject* worksheet) {
    ReadOnlyOriginals* found = originals();
    if (!found) return false;
    PyTypeObject* type = Py_TYPE(worksheet);
    if (reinterpret_cast<PyObject*>(type) != found->worksheet_class ||
        type->tp_getattro != PyObject_GenericGetAttr)
        return false;
    for (std::size_t i = 0; i < method_count; ++i)
        if (!is_original_method(worksheet, i)) return false;

    PyObject* globals = found->module_globals;
    if (module_global(globals, "WorkSheetParser") != found->parser_class ||
        module_global(globals, "ReadOnlyCell") != found->cell_class ||
        module_global(globals, "EMPTY_CELL") != found->empty_cell)
        return false;
    static const Name init{"__init__"}, value{"value"};
    return class_attribute(found->cell_class, init) == found->cell_init &&
           class_attribute(found->cell_class, value) == found->cell_value &&
           class_attribute(found->empty_cell, value) == Py_None && !instance_has(found->empty_cell, value);
}

ReadOnlyRows::ReadOnlyRows(PyObject* worksheet) : worksheet_(Ref::borrow(worksheet)) {}

ReadOnlyRows::~ReadOnlyRows() {
    if (!source_) return;
    run_in_destructor([this] {
        // Like leaving `with source:` after the last row: the parser goes first.
        ExceptionSetAside pending;
        rows_ = nullptr;
        static const Name close{"close"};
        PyObject* closed = PyObject_CallMethodNoArgs(source_, close);
        if (!closed) PyErr_WriteUnraisable(source_);
        Py_XDECREF(closed);
        source_ = nullptr;
    });
}

// The same source and parser settings as openpyxl's `_cells_by_row` uses.
void ReadOnlyRows::open() {
    static const Name get_source{"_get_source"}, shared_strings{"_shared_strings"}, parent{"parent"},
        data_only{"data_only"}, epoch{"epoch"}, date_formats{"date_formats"},
        timedelta_formats{"timedelta_formats"}, book_date_formats{"_date_formats"},
        book_timedelta_formats{"_timedelta_formats"}, parse{"parse"};
    source_ = call_method(worksheet_, get_source);
    Ref parser_class = Ref::borrow(originals()->parser_class);
    Ref strings = attr(worksheet_, shared_strings);
    Ref book = attr(worksheet_, parent);
    Ref book_data_only = attr(book, data_only);
    Ref book_epoch = attr(book, epoch);
    Ref book_dates = attr(book, book_date_formats);
    Ref book_durations = attr(book, book_timedelta_formats);
    Ref parser = call_with_keywords(parser_class, {source_, strings},
                                    {{data_only, book_data_only},
                                     {epoch, book_epoch},
                                     {date_formats, book_dates},
                                     {timedelta_formats, book_durations}});
    native_ = NativeRows::over(worksheet_, parser);
    rows_ = call_method(parser, parse);
}

void ReadOnlyRows::advance_to(long long row) {
    if (!source_ && !finished_) open();
    while (!finished_ && furthest_ < row) {
        Ref next_row;
        if (native_) {
            NativeRow native_row;
            if (!native_->next(native_row)) {
                finished_ = true;
                break;
            }
            if (!native_row.parsed) {
                if (native_row.number <= furthest_) continue;
                furthest_ = native_row.number;
                keep_native_row(native_row);
                continue;
            }
            next_row = std::move(native_row.parsed);
        } else {
            next_row = next(rows_);
        }
        if (!next_row) {
            finished_ = true;
            break;
        }
        if (!PyTuple_Check(next_row.get()) || PyTuple_GET_SIZE(next_row.get()) != 2)
            raise(PyExc_ValueError, "expected a row number and its cells");
        PyObject* number = PyTuple_GET_ITEM(next_row.get(), 0);
        int overflow = 0;
        long long index = PyLong_AsLongLongAndOverflow(number, &overflow);
        if (index == -1 && PyErr_Occurred()) throw_error();
        if (overflow > 0) index = LLONG_MAX;
        if (overflow < 0 || index <= furthest_) continue;
        furthest_ = index;
        keep_row(PyTuple_GET_ITEM(next_row.get(), 1));
    }
}

// Indexes the row's values by column; when a column repeats, the later cell
// wins, as in openpyxl's `_get_row`.
void ReadOnlyRows::keep_row(PyObject* cells) {
    static const Name column{"column"}, value{"value"};
    by_column_.clear();
    Ref iterator = iterate(cells);
    while (Ref cell = next(iterator)) {
        PyObject* cell_column = PyDict_Check(cell.get()) ? PyDict_GetItemWithError(cell, column) : nullptr;
        PyObject* cell_value = cell_column ? PyDict_GetItemWithError(cell, value) : nullptr;
        if (!cell_value) {
            if (!PyErr_Occurred()) raise(PyExc_KeyError, "cell without column or value");
            throw_error();
        }
        const Py_ssize_t position = PyLong_AsSsize_t(cell_column);
        if (position == -1 && PyErr_Occurred()) throw_error();
        if (position < 1) continue;
        if (static_cast<std::size_t>(position) >= by_column_.size())
            by_column_.resize(static_cast<std::size_t>(position) + 1);
        by_column_[static_cast<std::size_t>(position)] = Ref::borrow(cell_value);
    }
}

void ReadOnlyRows::keep_native_row(NativeRow& native_row) {
    by_column_.clear();
    for (auto& [position, value] : native_row.cells) {
        if (position < 1) continue;
        if (static_cast<std::size_t>(position) >= by_column_.size())
            by_column_.resize(static_cast<std::size_t>(position) + 1);
        by_column_[static_cast<std::size_t>(position)] = std::move(value);
    }
}

Ref ReadOnlyRows::value(long long row, long long column) {
    advance_to(row);
    if (furthest_ != row || column < 0 || static_cast<unsigned long long>(column) >= by_column_.size())
        return none();
    PyObject* found = by_column_[static_cast<std::size_t>(column)].get();
    return Ref::borrow(found ? found : Py_None);
}

}  // namespace zoru
