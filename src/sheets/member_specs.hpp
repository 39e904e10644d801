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

// The lines of each get_cell_value that read the cell: a whole-sheet read that
// fails there reports the entries that the calls would have reported.
constexpr int XLSXSheet_get_cell_value_read_line = 31;
constexpr int XLSSheet_get_cell_value_read_line = 63;
constexpr int ExcelSheet_get_cell_value_read_line = 93;

}  // namespace zoru
