// Attribute names and constant texts shared by the spreadsheet wrappers.
#pragma once

#include "module/names.hpp"

namespace zoru::wrapper_names {

// Private attributes as Python mangles them: `__sheet` set inside class `XLSXSheet` is stored as
// `_XLSXSheet__sheet`. These names therefore match what the wrappers set on `self`.
inline const Name xlsx_sheet{"_XLSXSheet__sheet"};
inline const Name xls_sheet{"_XLSSheet__sheet"};
inline const Name excel_sheet{"_ExcelSheet__sheet"};
inline const Name xlsx_book{"_XLSXBook__book"};
inline const Name xls_book{"_XLSBook__book"};
inline const Name excel_book{"_ExcelBook__book"};

inline const Name cell{"cell"};
inline const Name value{"value"};
inline const Name get_cell_value{"get_cell_value"};
inline const Name set_cell_value{"set_cell_value"};
inline const Name row_count{"row_count"};
inline const Name column_count{"column_count"};
inline const Name native_handle{"native_handle"};
inline const Name sheet_names{"sheet_names"};
inline const Name sheet_count{"sheet_count"};
inline const Name get_sheet{"get_sheet"};
inline const Name get_sheet_by_name{"get_sheet_by_name"};
inline const Name save{"save"};
inline const Name read_only{"read_only"};
inline const Name data_only{"data_only"};
inline const Name dump_content{"dump_content"};

// Names of the wrapper module's globals, read when each call runs through `global(...)`. For
// example, `open_page` fetches `_load_xlsx` and `get_sheet` fetches `XLSSheet`.
inline const Name load_xlsx{"_load_xlsx"};
inline const Name load_xls{"_load_xls"};
inline const Name path{"_path"};
inline const Name xlsx_native{"_XLSXSheetNative"};
inline const Name xls_native{"_XLSSheetNative"};
inline const Name XLSXSheet{"XLSXSheet"};
inline const Name XLSSheet{"XLSSheet"};
inline const Name ExcelSheet{"ExcelSheet"};
inline const Name XLSXBook{"XLSXBook"};
inline const Name XLSBook{"XLSBook"};
inline const Name ExcelBook{"ExcelBook"};

// Compared by `is_empty_text` against header and first-cell values that are not exact str.
inline const Name empty_text{""};

}  // namespace zoru::wrapper_names
