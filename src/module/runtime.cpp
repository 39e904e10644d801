/*
 * Accessors over the single RuntimeState that module execution fills in, with global() reading the
 * module dict and then builtins.
 */
#include "module/runtime.hpp"

#include "module/runtime_state.hpp"
#include "module/shared_access.hpp"

namespace zoru {

// A function-local static is built on first call, and the language makes that initialisation
// thread-safe.
RuntimeState& runtime_state() noexcept {
    static RuntimeState state;
    return state;
}

PyObject* module_globals() noexcept { return runtime_state().globals; }

// Other threads may rebind the name meanwhile: the value is taken as a strong
// reference by the dict itself.
Ref global(PyObject* name) {
    // Before the module executes, globals is null and only builtins are searched.
    PyObject* globals = runtime_state().globals;
    if (globals) {
        // An absent key gives a null Ref and falls through, while a dict error throws.
        if (Ref value = dict_lookup(globals, name)) return value;
    }
    PyObject* builtins = builtins_dict();
    if (builtins) {
        if (Ref value = dict_lookup(builtins, name)) return value;
    }
    PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    throw_error();
}

PyObject* builtins_dict() noexcept { return runtime_state().builtins_dict; }

PyObject* captured(Builtin which) noexcept { return runtime_state().builtins[static_cast<int>(which)]; }

Py_ssize_t range_length(PyObject* count) {
    // The captured range judges the count, so 3.5 raises range's TypeError and -2 gives 0.
    Ref steps = call_object(captured(Builtin::range), count);
    return length(steps);
}

bool assertions_enabled() noexcept { return runtime_state().optimize == 0; }

void throw_assertion_error() {
    PyErr_SetNone(PyExc_AssertionError);
    throw_error();
}

}  // namespace zoru
