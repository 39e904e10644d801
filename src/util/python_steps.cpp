/*
 * Unpacks an object into a fixed number of targets, as `a, b = obj` does. Exact tuples and lists
 * of matching length are read directly; anything else goes through iteration, with the
 * interpreter's errors for too few or too many values.
 */
#include "util/python_steps.hpp"

#include "module/interpreter_errors.hpp"
#include "module/shared_access.hpp"

namespace zoru {

void unpack(PyObject* obj, Ref* targets, Py_ssize_t count) {
    if (PyTuple_CheckExact(obj) || PyList_CheckExact(obj)) {
        // A list that another thread changes is read whole, in one step.
        CriticalSection section(obj);
        // A length mismatch falls through to iteration, so the general path raises the error.
        if (PySequence_Fast_GET_SIZE(obj) == count) {
            for (Py_ssize_t i = 0; i < count; ++i) targets[i] = Ref::borrow(PySequence_Fast_GET_ITEM(obj, i));
            return;
        }
    }
    PyObject* iterator = PyObject_GetIter(obj);
    if (!iterator) {
        // Only objects with no iteration support get the "cannot unpack" message; other TypeErrors
        // propagate unchanged.
        if (PyErr_ExceptionMatches(PyExc_TypeError) && !Py_TYPE(obj)->tp_iter && !PySequence_Check(obj)) {
            PyErr_Clear();
            raise_cannot_unpack(obj);
        }
        throw_error();
    }
    Ref owned = Ref::steal(iterator);
    for (Py_ssize_t i = 0; i < count; ++i) {
        targets[i] = next(owned);
        if (!targets[i]) raise_not_enough_to_unpack(count, i);
    }
    // One extra value is enough to raise; the rest is never read.
    if (next(owned)) raise_too_many_to_unpack(count, obj);
}

}  // namespace zoru
