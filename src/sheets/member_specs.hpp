// The wrapper members that the whole-sheet reads recognise as the module's
// own, so that they may read rows in one pass instead of cell by cell.
#pragma once

#include "module/function.hpp"

namespace zoru {

extern const FunctionSpec XLSXSheet_get_cell_value_function;
extern const FunctionSpec XLSXSheet_row_count_function;
extern const FunctionSpec XLSXSheet_column_count_function;
extern const FunctionSpec XLSSheet_get_cell_value_function;
extern const FunctionSpec XLSSheet_row_count_function;
extern const FunctionSpec XLSSheet_column_count_function;
extern const FunctionSpec ExcelSheet_get_cell_value_function;
extern const FunctionSpec ExcelSheet_row_count_function;
extern const FunctionSpec ExcelSheet_column_count_function;

}  // namespace zoru
