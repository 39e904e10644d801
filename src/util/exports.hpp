// The one-function helpers that the module binds.
#pragma once

#include "module/function.hpp"

namespace zoru {

extern const FunctionSpec int_2_bool_list_function;
extern const FunctionSpec bool_list_2_int_function;
extern const FunctionSpec bytes_to_hex_function;
extern const FunctionSpec hex_to_bytes_function;

}  // namespace zoru
