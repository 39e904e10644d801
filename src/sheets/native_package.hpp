// What the native sheet read takes from openpyxl and the standard library,
// found once, and the tests that tell whether a read may go native. The
// native read stands in for a one-pass read (read_only_package.hpp) and is
// taken only where that is; on top, the pieces of the parser module whose
// code it reproduces or calls must be the verified release's own, unchanged
// since first seen (pinned as the one-pass read pins its own).
#pragma once

#include "module/ref.hpp"

namespace zoru {

struct NativePackage {
    PyObject* reader_globals;  // openpyxl.worksheet._reader's namespace
    PyObject* parser_class;    // WorkSheetParser
    PyObject* tree_builder;    // xml.etree.ElementTree.TreeBuilder
    PyObject* zip_entry;       // zipfile.ZipExtFile
    PyObject* indexed_list;    // openpyxl.utils.indexed_list.IndexedList
    PyObject* translator;      // openpyxl.formula.translate.Translator, for shared formulas
    PyObject* array_formula;   // openpyxl.worksheet.formula.ArrayFormula
    PyObject* data_table_formula;  // openpyxl.worksheet.formula.DataTableFormula
};

// The package's objects when everything the native read reproduces or calls
// is the verified release's own and unchanged since first seen; else null.
// Runs no code of a caller.
const NativePackage* native_package();

// `parser` is a sheet parser as openpyxl's read-only worksheet makes it:
// exactly WorkSheetParser, nothing of its own shadowing its methods, plain
// rich-text setting, and settings of exact built-in types.
bool is_plain_parser(const NativePackage& package, PyObject* parser);

}  // namespace zoru
