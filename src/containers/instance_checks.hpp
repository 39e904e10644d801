// isinstance() against the built-in text types, with the exact-type checks
// first; the general test still honours a `__class__` that claims the type.
#pragma once

#include "module/ref.hpp"

namespace zoru {

inline bool is_str_instance(PyObject* obj) {
    return PyUnicode_Check(obj) || isinstance(obj, reinterpret_cast<PyObject*>(&PyUnicode_Type));
}

inline bool is_str_or_bytes_instance(PyObject* obj) {
    if (PyUnicode_Check(obj) || PyBytes_Check(obj)) return true;
    return isinstance(obj, reinterpret_cast<PyObject*>(&PyUnicode_Type)) ||
           isinstance(obj, reinterpret_cast<PyObject*>(&PyBytes_Type));
}

}  // namespace zoru
