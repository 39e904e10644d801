// isinstance() against the built-in text types, with the exact-type checks
// first. Like isinstance(), the general test honours a `__class__` that claims
// the type; it is skipped only where `__class__` is object's own attribute,
// which answers type(obj).
#pragma once

#include "module/ref.hpp"

namespace zoru {

// True when reading obj.__class__ can only give type(obj).
bool has_plain_class_attribute(PyObject* obj);

inline bool is_instance_by_class_attribute(PyObject* obj, PyTypeObject* type) {
    return !has_plain_class_attribute(obj) && isinstance(obj, reinterpret_cast<PyObject*>(type));
}

inline bool is_str_instance(PyObject* obj) {
    return PyUnicode_Check(obj) || is_instance_by_class_attribute(obj, &PyUnicode_Type);
}

inline bool is_str_or_bytes_instance(PyObject* obj) {
    if (PyUnicode_Check(obj) || PyBytes_Check(obj)) return true;
    if (has_plain_class_attribute(obj)) return false;
    return isinstance(obj, reinterpret_cast<PyObject*>(&PyUnicode_Type)) ||
           isinstance(obj, reinterpret_cast<PyObject*>(&PyBytes_Type));
}

}  // namespace zoru
