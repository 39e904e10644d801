// Spreadsheet access: worksheet and workbook wrappers and the table loaders.
#pragma once

#include "module/classes.hpp"

namespace zoru {

extern const ClassSpec XLSXSheet_class;
extern const ClassSpec XLSSheet_class;
extern const ClassSpec ExcelSheet_class;
extern const ClassSpec XLSXBook_class;
extern const ClassSpec XLSBook_class;
extern const ClassSpec ExcelBook_class;
extern const FunctionSpec load_a_list_of_dict_from_xlsx_function;
extern const FunctionSpec load_a_dict_of_dict_from_xlsx_function;

}  // namespace zoru
