/*
 * Implements raise_object by sorting its argument three ways: exception instances, exception
 * classes, and everything else.
 */
#include "concurrency/raising.hpp"

namespace zoru {

void raise_object(PyObject* obj) {
    if (PyExceptionInstance_Check(obj)) {
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(obj)), obj);
        throw_error();
    }
    if (PyExceptionClass_Check(obj)) {
        Ref instance = call_object(obj);
        // Calling the class may return any object; a non-exception result becomes a TypeError
        // naming its type.
        if (!PyExceptionInstance_Check(instance.get())) {
            PyErr_Format(PyExc_TypeError,
                         "calling %R should have returned an instance of BaseException, not %s", obj,
                         Py_TYPE(instance.get())->tp_name);
            throw_error();
        }
        PyErr_SetObject(obj, instance);
        throw_error();
    }
    raise(PyExc_TypeError, "exceptions must derive from BaseException");
}

}  // namespace zoru
