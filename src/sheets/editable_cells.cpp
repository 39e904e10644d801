/*
 * Decides whether the installed openpyxl is the verified release, with its worksheet and cell
 * members pinned, and keeps those classes and `Worksheet.cell` in a shared package. `over` accepts
 * a worksheet only when it is exactly that class, unshadowed, with plain cell keys and cells.
 * `value` then reads stored cells straight from `_cells` and calls `cell` for missing ones. After
 * each such call the worksheet and pins are checked again, and on any change the reader gives up
 * for the rest of the read.
 */
#include "sheets/editable_cells.hpp"
#include "module/names.hpp"
#include "module/shared_access.hpp"
#include "sheets/openpyxl_release.hpp"
#include "sheets/package_originals.hpp"
#include "sheets/package_pins.hpp"
#include "sheets/wrapper_checks.hpp"

#include <memory>

namespace zoru {
namespace {

// New references to the checked openpyxl objects, plus the pins that `unchanged()` later compares
// against.
struct EditablePackage {
    PyObject* worksheet_class;
    PyObject* cell_class;
    PyObject* merged_cell_class;
    PyObject* cell_function;
    Pins pins;
};

constexpr const char* worksheet_module = "openpyxl.worksheet.worksheet";
constexpr const char* cell_module = "openpyxl.cell.cell";
constexpr ReleaseMember worksheet_members[] = {
    {"cell", "Worksheet.cell"},           {"_get_cell", "Worksheet._get_cell"},
    {"_add_cell", "Worksheet._add_cell"}, {"max_row", "Worksheet.max_row"},
    {"max_column", "Worksheet.max_column"},
};
// Methods: an instance attribute of the same name would hide them.
constexpr const char* worksheet_methods[] = {"cell", "_get_cell", "_add_cell"};
constexpr ReleaseMember cell_members[] = {
    {"__init__", "Cell.__init__"}, {"value", "Cell.value"}, {"col_idx", "Cell.col_idx"}};

// The first row number that openpyxl's `_get_cell` refuses.
constexpr long long first_refused_row = 1048577;

// Null when the name is missing or is bound to something that is not a class.
Ref module_class(PyObject* globals, const char* name) {
    Ref found = dict_lookup(globals, name);
    return found && PyType_Check(found.get()) ? std::move(found) : Ref();
}

EditablePackage* capture() {
    // Every failed check returns null before ownership leaves `package`, so a partly checked
    // package is destroyed here.
    if (!verified_openpyxl_release()) return nullptr;
    Ref worksheets = Ref::steal(PyImport_ImportModule(worksheet_module));
    Ref cells = Ref::steal(PyImport_ImportModule(cell_module));
    PyObject* worksheet_globals = PyModule_GetDict(worksheets);
    Ref worksheet_class = module_class(worksheet_globals, "Worksheet");
    Ref cell_class = module_class(PyModule_GetDict(cells), "Cell");
    Ref merged_cell_class = module_class(PyModule_GetDict(cells), "MergedCell");
    if (!worksheet_class || !cell_class || !merged_cell_class) return nullptr;

    auto package = std::make_unique<EditablePackage>();
    Pins& pins = package->pins;
    PyObject* cell_function = nullptr;
    for (const ReleaseMember& member : worksheet_members) {
        PyObject* found = pins.release_member(worksheet_class, member.name, worksheet_module, member.qualname);
        if (!found) return nullptr;
        // Compares pointers into the same table, which is true only for the `cell` entry, whose
        // pinned object `value` later calls.
        if (member.name == worksheet_members[0].name) cell_function = found;
    }
    if (!pins.release_members(cell_class, cell_module, cell_members)) return nullptr;
    // `_get_cell` makes its cells with the `Cell` of its module; merged cells
    // hold no value.
    if (pins.dict_item(worksheet_globals, "Cell") != cell_class ||
        pins.class_member(merged_cell_class, "value") != Py_None)
        return nullptr;
    static constexpr const char* worksheet_data[] = {"_cells", "_current_row"};
    if (!pins.plain_class_data(worksheet_class, worksheet_data)) return nullptr;
    package->worksheet_class = Py_NewRef(worksheet_class);
    package->cell_class = Py_NewRef(cell_class);
    package->merged_cell_class = Py_NewRef(merged_cell_class);
    package->cell_function = Py_NewRef(cell_function);
    // From here the package holds its own references to all four objects.
    return package.release();
}

EditablePackage* package() { return captured_once(capture); }

// Keys (row, column) of exact ints, and openpyxl's own cells: `max_row`,
// `max_column` and the lookups then run no code of a caller. Walked under the
// dict's critical section: other threads may add cells meanwhile.
bool plain_cells(PyObject* cells, const EditablePackage& found) {
    // Holds the dict's lock for the whole walk, so concurrent inserts cannot disturb `position`
    // during the iteration.
    CriticalSection section(cells);
    Py_ssize_t position = 0;
    PyObject *key, *cell;
    while (PyDict_Next(cells, &position, &key, &cell)) {
        // Subclasses of tuple or int are refused, because their hashing or comparison could run a
        // caller's code during lookups.
        if (!PyTuple_CheckExact(key) || PyTuple_GET_SIZE(key) != 2 || !PyLong_CheckExact(PyTuple_GET_ITEM(key, 0)) ||
            !PyLong_CheckExact(PyTuple_GET_ITEM(key, 1)))
            return false;
        if (!is_exact(cell, found.cell_class) && !is_exact(cell, found.merged_cell_class)) return false;
    }
    return true;
}

// The worksheet's own state as `over` found it: what `cell` reads and writes.
bool plain_worksheet(PyObject* worksheet, const EditablePackage& found, PyObject* expected_cells) {
    // Checks the classes and pins before the instance, so a patch anywhere `cell` goes through
    // refuses the sheet.
    if (!is_exact(worksheet, found.worksheet_class) || !is_plain_class(found.worksheet_class) ||
        !is_plain_class(found.cell_class) || !found.pins.unchanged())
        return false;
    Ref dict = Ref::steal(PyObject_GenericGetDict(worksheet, nullptr));
    for (const char* method : worksheet_methods)
        if (PyDict_GetItemString(dict, method)) return false;
    Ref cells = dict_lookup(dict, "_cells");
    Ref current_row = dict_lookup(dict, "_current_row");
    // `expected_cells` is null when called from `over` and `cells_` when called from `value`, so
    // the check fails if `_cells` was replaced by another dict that the stored `cells_` no longer
    // matches.
    return cells && PyDict_CheckExact(cells.get()) && (!expected_cells || cells.get() == expected_cells) &&
           current_row && PyLong_CheckExact(current_row.get());
}

}  // namespace

std::unique_ptr<EditableCells> EditableCells::over(PyObject* worksheet) {
    EditablePackage* found = package();
    if (!found || !plain_worksheet(worksheet, *found, nullptr)) return nullptr;
    Ref dict = Ref::steal(PyObject_GenericGetDict(worksheet, nullptr));
    Ref cells = dict_lookup(dict, "_cells");
    // Walks every stored cell once, which is the reader's only whole-sheet cost.
    if (!cells || !PyDict_CheckExact(cells.get()) || !plain_cells(cells, *found)) return nullptr;
    return std::make_unique<EditableCells>(worksheet, cells, found->cell_function);
}

EditableCells::EditableCells(PyObject* worksheet, PyObject* cells, PyObject* cell_function)
    : worksheet_(Ref::borrow(worksheet)), cells_(Ref::borrow(cells)), cell_function_(Ref::borrow(cell_function)) {}

Ref EditableCells::value(long long row, long long column) {
    static const Name value_name{"value"};
    if (given_up_) return nullptr;
    Ref row_number = Ref::steal(PyLong_FromLongLong(row));
    Ref column_number = Ref::steal(PyLong_FromLongLong(column));
    // Only keys inside these bounds are looked up directly; any other row or column, e.g. row
    // 1048577 or column 0, goes to `cell`, so openpyxl handles it as its own call would.
    if (row >= 1 && row < first_refused_row && column >= 1) {
        Ref key = tuple_of(row_number, column_number);
        // An existing cell gives its value without calling `cell`, so the sheet stays unchanged.
        if (Ref cell = dict_lookup(cells_, key)) return attr(cell, value_name);
    }
    // A missing cell: `cell` creates it (or refuses the row) as it would have.
    Ref cell = call_object(cell_function_, worksheet_, row_number, column_number);
    Ref found = attr(cell, value_name);
    // Making the cell ran openpyxl's code, which a caller may have patched.
    if (!plain_worksheet(worksheet_, *package(), cells_)) given_up_ = true;
    return found;
}

}  // namespace zoru
