#include "util/python_steps.hpp"

namespace zoru {

void unpack(PyObject* obj, Ref* targets, Py_ssize_t count) {
    if ((PyTuple_CheckExact(obj) || PyList_CheckExact(obj)) && PySequence_Fast_GET_SIZE(obj) == count) {
        for (Py_ssize_t i = 0; i < count; ++i) targets[i] = Ref::borrow(PySequence_Fast_GET_ITEM(obj, i));
        return;
    }
    PyObject* iterator = PyObject_GetIter(obj);
    if (!iterator) {
        if (PyErr_ExceptionMatches(PyExc_TypeError) && !Py_TYPE(obj)->tp_iter && !PySequence_Check(obj)) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(obj)->tp_name);
        }
        throw_error();
    }
    Ref owned = Ref::steal(iterator);
    for (Py_ssize_t i = 0; i < count; ++i) {
        targets[i] = next(owned);
        if (!targets[i]) {
            PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %zd, got %zd)", count, i);
            throw_error();
        }
    }
    if (next(owned)) {
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", count);
        throw_error();
    }
}

}  // namespace zoru
