// openpyxl's `load_workbook`, run step by step as its `ExcelReader.read` runs
// them, with the shared-string table read natively (expat through pyexpat's
// capsule) instead of through ElementTree. Every other step is openpyxl's own
// method, called as `read` calls it; nothing inside openpyxl is replaced.
#pragma once

#include "module/ref.hpp"

namespace zoru {

// What `load(filename, read_only=read_only[, data_only=data_only])` returns,
// when `load` is openpyxl's own `load_workbook` of a verified release and
// every step it takes is still the release's own; otherwise a null Ref
// without an exception, and the caller calls `load` itself. `data_only` may
// be null (not given).
Ref load_workbook_natively(PyObject* load, PyObject* filename, PyObject* read_only, PyObject* data_only);

}  // namespace zoru
