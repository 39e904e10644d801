// Small steps that several helpers take the way Python code would take them:
// unpacking a fixed number of values, a condition's truth, and the check of a
// result declared to be a str.
#pragma once

#include "module/ref.hpp"

#include <cstring>

namespace zoru {

// `a, b, ... = obj` for `count` targets, with the interpreter's messages.
void unpack(PyObject* obj, Ref* targets, Py_ssize_t count);

// `a == b` for two exact strs: equal strs have the same length and the same
// storage width.
inline bool same_text(PyObject* a, PyObject* b) {
    if (a == b) return true;
    const Py_ssize_t length = PyUnicode_GET_LENGTH(a);
    return length == PyUnicode_GET_LENGTH(b) && PyUnicode_KIND(a) == PyUnicode_KIND(b) &&
           std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b), static_cast<std::size_t>(length) * PyUnicode_KIND(a)) == 0;
}

// `if left OP right:`: the rich comparison, then the truth of its result.
// Exact ints and exact strs compare without running Python code, so they
// may take the interpreter's shortcut that also honours identity.
inline bool condition(PyObject* left, PyObject* right, int op) {
    const bool texts = PyUnicode_CheckExact(left) && PyUnicode_CheckExact(right);
    if (texts && op == Py_EQ) return same_text(left, right);
    if (texts || (PyLong_CheckExact(left) && PyLong_CheckExact(right))) return compare_true(left, right, op);
    return truthy(compare(left, right, op));
}

// A value returned as a str must be exactly a str, or None.
inline Ref expect_str(Ref value) {
    if (value.get() != Py_None && !PyUnicode_CheckExact(value.get())) {
        PyErr_Format(PyExc_TypeError, "Expected %.16s, got %.200s", "str", Py_TYPE(value.get())->tp_name);
        throw_error();
    }
    return value;
}

}  // namespace zoru
