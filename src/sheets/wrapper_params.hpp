// Parameter lists that the worksheet and workbook wrappers share.
#pragma once

#include "module/function.hpp"

namespace zoru {

// Each `Param` is a name, a default and an annotation. `Value::absent()` marks a required
// argument, and `self` carries neither a default nor an annotation.
inline constexpr Param cell_params[] = {
    {"self"}, {"row", Value::absent(), Value::str("int")}, {"column", Value::absent(), Value::str("int")}};
inline constexpr Param cell_value_params[] = {
    {"self"}, {"row", Value::absent(), Value::str("int")}, {"column", Value::absent(), Value::str("int")}, {"value"}};

// `read_only` defaults to `False` and is annotated with the builtin `bool`.
inline constexpr Param opening_params[] = {{"self"},
                                           {"filename", Value::absent(), Value::str("str")},
                                           {"read_only", Value::truth(false), Value::builtin("bool")}};
// `sheet_id` is annotated as `_Union[str, int]`, matching `get_sheet`'s int-or-str dispatch.
inline constexpr Param sheet_id_params[] = {{"self"}, {"sheet_id", Value::absent(), Value::generic("_Union", "str", "int")}};
inline constexpr Param filename_params[] = {{"self"}, {"filename", Value::absent(), Value::str("str")}};

}  // namespace zoru
