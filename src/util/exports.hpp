// The one-function helpers that the module binds.
#pragma once

#include "module/function.hpp"

namespace zoru {

// These conversion helpers are defined in bit_lists.cpp and hex_text.cpp and are bound by the
// module as plain functions.
extern const FunctionSpec int_2_bool_list_function;
extern const FunctionSpec bool_list_2_int_function;
extern const FunctionSpec bytes_to_hex_function;
extern const FunctionSpec hex_to_bytes_function;

// Declared here so that the module can bind them alongside the other helpers.
extern const FunctionSpec binary_search_function;
extern const FunctionSpec cmp_function;
extern const FunctionSpec get_middle_value_function;
extern const FunctionSpec get_the_best_value_function;

// Defined in enumerations.cpp; each takes the enumeration class as its first argument.
extern const FunctionSpec enum_members_function;
extern const FunctionSpec enum_member_values_function;
extern const FunctionSpec enum_member_names_function;
extern const FunctionSpec make_enum_instance_from_name_function;

// The remaining helpers; make_filename_valid is defined in filenames.cpp.
extern const FunctionSpec timestamp_function;
extern const FunctionSpec timestamp_as_filename_function;
extern const FunctionSpec format_exception_function;
extern const FunctionSpec print_exception_function;
extern const FunctionSpec make_filename_valid_function;

}  // namespace zoru
