// What a Python function's code is made of, as a text that tells one version
// of a function from another: its parameter names, then every name its code
// uses (globals, builtins and attribute names, nested code included), sorted:
//
//     "self row column | ValueError _get_cell value"
//
// The text depends only on the source, not on the interpreter that compiled
// it (checked on CPython 3.9 to 3.15), and does not change under -O or -OO.
#pragma once

#include "module/ref.hpp"

#include <set>
#include <string>

namespace zoru {

// For a function; for a property, the getter's text, then " || " and the
// setter's text when it has one. Throws for anything else.
std::string function_fingerprint(PyObject* function_or_property);

// The names that the code of `function` (a Python function) uses.
std::set<std::string> code_names(PyObject* function);

}  // namespace zoru
