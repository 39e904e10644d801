/*
 * Recognises an xlrd sheet whose cell reads still run xlrd's own code, and for such a sheet reads
 * values straight from its `_cell_types` and `_cell_values` lists. xlrd's `Sheet`, `Cell`,
 * `Sheet.cell`, `Cell.__init__` and `Cell.value` are captured once, through `captured_once`.
 * `is_plain_xlrd_sheet` checks the live sheet and module against them on every call, and
 * `XlrdCells` relies on that check having passed.
 */
#include "sheets/package_originals.hpp"
#include "sheets/xlrd_cells.hpp"

#include "module/names.hpp"
#include "module/shared_access.hpp"
#include "sheets/wrapper_checks.hpp"

namespace zoru {
namespace {

// xlrd's own objects as found the first time they are needed; kept for the
// life of the process.
struct XlrdOriginals {
    PyObject* sheet_class;
    PyObject* module_globals;  // of xlrd.sheet
    PyObject* cell_method;
    PyObject* cell_class;
    PyObject* cell_init;
    PyObject* cell_value;
};

bool is_xlrd_function(PyObject* obj, const char* qualname) {
    return is_function_named(obj, "xlrd.sheet", qualname);
}

XlrdOriginals* capture_originals() {
    // If `xlrd.sheet` cannot be imported, or lacks a `Sheet` or `Cell` class, nothing is captured
    // and no sheet counts as plain.
    Ref module = Ref::steal_or_null(PyImport_ImportModule("xlrd.sheet"));
    if (!module) return nullptr;
    PyObject* globals = PyModule_GetDict(module);
    Ref sheet_class = dict_lookup(globals, "Sheet");
    Ref cell_class = dict_lookup(globals, "Cell");
    if (!sheet_class || !PyType_Check(sheet_class.get()) || !cell_class || !PyType_Check(cell_class.get()))
        return nullptr;
    static const Name cell{"cell"}, init{"__init__"}, value{"value"};
    Ref cell_method = lookup_in_class(sheet_class, cell);
    Ref cell_init = lookup_in_class(cell_class, init);
    // `value` only has to exist somewhere in `Cell`'s MRO, whatever kind of object it is.
    Ref cell_value = lookup_in_class(cell_class, value);
    if (!is_xlrd_function(cell_method, "Sheet.cell") || !is_xlrd_function(cell_init, "Cell.__init__") ||
        !cell_value)
        return nullptr;
    // Each pointer holds a new reference that is never released, so the captured objects live as
    // long as the process.
    return new XlrdOriginals{Py_NewRef(sheet_class), Py_NewRef(globals),  cell_method.release(),
                             Py_NewRef(cell_class),  cell_init.release(), cell_value.release()};
}

XlrdOriginals* originals() { return captured_once(capture_originals); }

}  // namespace

bool is_plain_xlrd_sheet(PyObject* sheet) {
    XlrdOriginals* found = originals();
    if (!found) return false;
    PyTypeObject* type = Py_TYPE(sheet);
    // The class must be exactly the captured `Sheet`, and its attribute lookup must be the default
    // one.
    if (reinterpret_cast<PyObject*>(type) != found->sheet_class || type->tp_getattro != PyObject_GenericGetAttr)
        return false;
    static const Name cell{"cell"}, init{"__init__"}, value{"value"}, formatting_info{"formatting_info"};
    if (!binds_method(sheet, cell, found->cell_method)) return false;
    // `Sheet.cell` finds `Cell` through the module's globals, so a rebound `Cell` global
    // disqualifies the sheet.
    if (PyDict_GetItemString(found->module_globals, "Cell") != found->cell_class) return false;
    if (lookup_in_class(found->cell_class, init) != found->cell_init ||
        lookup_in_class(found->cell_class, value) != found->cell_value)
        return false;
    // With formatting information `cell` also looks up the format index,
    // which may fail on its own: leave that to `cell` itself.
    if (lookup_in_class(sheet, formatting_info) || !instance_has(sheet, formatting_info)) return false;
    Ref formats = attr(sheet, formatting_info);
    // Only `False`, `None` or an exact int equal to 0 pass, so `formatting_info = 1` makes the
    // sheet not plain. `truthy` on an exact int runs no caller code.
    return formats.get() == Py_False || formats.get() == Py_None ||
           (PyLong_CheckExact(formats.get()) && !truthy(formats));
}

XlrdCells::XlrdCells(PyObject* sheet) {
    static const Name cell_types{"_cell_types"}, cell_values{"_cell_values"};
    types_ = attr(sheet, cell_types);
    values_ = attr(sheet, cell_values);
}

// `_cell_types[row][column]` then `_cell_values[row][column]`, as `cell` reads them.
Ref XlrdCells::value(Py_ssize_t row, Py_ssize_t column) {
    // Reading along one row reuses the fetched row lists. Moving to a new row drops the old value
    // row, so it is fetched again only when needed.
    if (row != row_) {
        type_row_ = Ref::steal(PySequence_GetItem(types_, row));
        value_row_ = nullptr;
        row_ = row;
    }
    // The type is read before the value, so a type row shorter than the value row raises at the
    // same point `cell` would.
    Ref cell_type = Ref::steal(PySequence_GetItem(type_row_, column));
    if (!value_row_) value_row_ = Ref::steal(PySequence_GetItem(values_, row));
    return Ref::steal(PySequence_GetItem(value_row_, column));
}

}  // namespace zoru
