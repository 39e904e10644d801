// What the native sheet read takes from openpyxl and the standard library,
// found once, and the tests that tell whether a read may go native: the
// installed openpyxl is a verified release and nothing the read reproduces
// has been replaced since.
#pragma once

#include "module/ref.hpp"

namespace zoru {

struct NativePackage {
    PyObject* reader_globals;  // openpyxl.worksheet._reader's namespace
    PyObject* parser_class;    // WorkSheetParser
    PyObject* tree_builder;    // xml.etree.ElementTree.TreeBuilder
    PyObject* zip_entry;       // zipfile.ZipExtFile
    PyObject* indexed_list;    // openpyxl.utils.indexed_list.IndexedList
};

// The package's objects when openpyxl is a verified release and every piece
// of its sheet parser that the native read reproduces is the release's own,
// unchanged since first seen; else null. Runs no code of a caller.
const NativePackage* native_package();

// `parser` is a sheet parser as openpyxl's read-only worksheet makes it:
// exactly WorkSheetParser, nothing of its own shadowing its methods, plain
// rich-text setting, and settings of exact built-in types.
bool is_plain_parser(const NativePackage& package, PyObject* parser);

}  // namespace zoru
