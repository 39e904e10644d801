// Message texts and the helpers that raise them.
#pragma once

#include "module/ref.hpp"

namespace zoru {

// `prefix + f"{value}"`: the value formatted with an empty format specification.
Ref text_with_field(const char* prefix, PyObject* value, const char* suffix = "");

// Raises `type` (a captured builtin exception class) with the single argument `message`.
[[noreturn]] void raise_with(PyObject* type, PyObject* message);

inline constexpr const char* bad_sheet_id =
    "sheet_id must be an integer for sheet index or a string for sheet name.";

}  // namespace zoru
