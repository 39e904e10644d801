/*
 * Moves the pending exception between the thread and one Ref: on 3.12 and later through the
 * raised-exception calls, before that by fetching, normalizing and attaching the traceback to the
 * value. close_reporting_errors closes a file under an ExceptionSetAside, so the exception already
 * pending survives.
 */
#include "module/exceptions.hpp"
#include "module/names.hpp"

namespace zoru {

Ref take_exception() {
#if PY_VERSION_HEX >= 0x030C0000
    return Ref::steal_or_null(PyErr_GetRaisedException());
#else
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    // The traceback goes onto the value so restoring can rebuild the triple from the value alone.
    if (value && traceback) PyException_SetTraceback(value, traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    return Ref::steal_or_null(value);
#endif
}

void restore_exception(Ref exception) noexcept {
    if (!exception) return;
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(exception.release());
#else
    PyObject* value = exception.release();
    PyObject* type = Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(value)));
    // The type is the value's own and the traceback comes back from __traceback__, both as new
    // references PyErr_Restore takes over.
    PyErr_Restore(type, value, PyException_GetTraceback(value));
#endif
}

void close_reporting_errors(Ref& file) noexcept {
    ExceptionSetAside pending;
    static const Name close{"close"};
    PyObject* closed = PyObject_CallMethodNoArgs(file, close);
    if (!closed) PyErr_WriteUnraisable(file);
    Py_XDECREF(closed);
    file = nullptr;
}

}  // namespace zoru
