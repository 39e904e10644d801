// The openpyxl releases that the whole-sheet reads were checked against, and
// the code each of them ships for the functions those reads rely on.
//
// A whole-sheet read stands in for many calls of openpyxl's own functions; it
// is taken only on a release listed here, and only while each of those
// functions is still the release's own code. Anywhere else the reads go
// through openpyxl cell by cell.
#pragma once

#include "module/ref.hpp"

namespace zoru {

struct OpenpyxlRelease {
    const char* version;
    // Releases of one era ship the same code for every function listed in
    // openpyxl_release.cpp; a later era changed at least one of them.
    int era;
    // From 3.1.3 on, `ReadOnlyWorksheet._cells_by_row` also hands the
    // workbook's duration formats to the sheet parser; earlier releases read
    // cells in those formats as dates and times, not as durations.
    bool parser_gets_timedelta_formats;
};

// The installed release when it is one of the verified ones, else null.
// Looked up once per process.
const OpenpyxlRelease* verified_openpyxl_release();

// `obj` (a function, or a property for its getter and setter) is openpyxl's
// own `module`.`qualname`: defined under that name in that module's file and
// made of the same code as the verified release ships (function_fingerprint).
bool is_release_code(PyObject* obj, const char* module, const char* qualname);

}  // namespace zoru
