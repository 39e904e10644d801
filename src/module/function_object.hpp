// The layout of a function object, shared by the type and the binding code.
#pragma once

#include "module/function.hpp"

#include <cstdint>

namespace zoru {

struct FunctionObject {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    const FunctionSpec* spec;
    PyObject* name;
    PyObject* qualname;
    PyObject* module;
    PyObject* doc;
    PyObject* defaults;     // tuple or None
    PyObject* kwdefaults;   // dict, or null for None
    PyObject* annotations;  // dict, or null until read
#if PY_VERSION_HEX >= 0x030E0000
    PyObject* annotate;     // callable or None; null: its own, made when first read
#endif
    PyObject* dict;         // attribute dict, made on demand
    PyObject* globals;
    PyObject* code;
    PyObject* param_names;  // tuple of the interned parameter names
    PyObject* weakrefs;
    // One bit per parameter: annotated "str", annotated "type", converted to float.
    std::uint64_t str_params;
    std::uint64_t type_params;
    std::uint64_t float_params;
};

inline FunctionObject* as_function(PyObject* obj) { return reinterpret_cast<FunctionObject*>(obj); }

}  // namespace zoru
