#include "module/runtime.hpp"

#include "module/runtime_state.hpp"

namespace zoru {

RuntimeState& runtime_state() noexcept {
    static RuntimeState state;
    return state;
}

PyObject* module_globals() noexcept { return runtime_state().globals; }

Ref global(PyObject* name) {
    PyObject* globals = runtime_state().globals;
    if (globals) {
        PyObject* value = PyDict_GetItemWithError(globals, name);
        if (value) return Ref::borrow(value);
        if (PyErr_Occurred()) throw_error();
    }
    PyObject* builtins = builtins_dict();
    PyObject* value = builtins ? PyDict_GetItemWithError(builtins, name) : nullptr;
    if (value) return Ref::borrow(value);
    if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    throw_error();
}

PyObject* builtins_dict() noexcept { return runtime_state().builtins_dict; }

PyObject* captured(Builtin which) noexcept { return runtime_state().builtins[static_cast<int>(which)]; }

Py_ssize_t range_length(PyObject* count) {
    Ref steps = call_object(captured(Builtin::range), count);
    return length(steps);
}

bool assertions_enabled() noexcept { return runtime_state().optimize == 0; }

void throw_assertion_error() {
    PyErr_SetNone(PyExc_AssertionError);
    throw_error();
}

}  // namespace zoru
