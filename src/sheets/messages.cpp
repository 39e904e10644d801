/*
 * Joins a prefix, a value formatted as an f-string formats it, and an optional suffix into one
 * message, and raises an exception class with such a message.
 */
#include "sheets/messages.hpp"

namespace zoru {

Ref text_with_field(const char* prefix, PyObject* value, const char* suffix) {
    Ref empty = Ref::steal(PyUnicode_FromString(""));
    Ref field = Ref::steal(PyObject_Format(value, empty));
    Ref head = text(prefix);
    Ref joined = Ref::steal(PyUnicode_Concat(head, field));
    if (!*suffix) return joined;
    Ref tail = text(suffix);
    return Ref::steal(PyUnicode_Concat(joined, tail));
}

void raise_with(PyObject* type, PyObject* message) {
    PyErr_SetObject(type, message);
    throw_error();
}

}  // namespace zoru
