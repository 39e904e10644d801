// Errors whose texts the interpreter itself words for a Python statement, raised
// with the running interpreter's own wording, so that a caller sees what the
// same statement written in Python gives on that version.
#pragma once

#include "module/ref.hpp"

namespace zoru {

// `a, b = obj` where obj cannot be iterated.
[[noreturn]] void raise_cannot_unpack(PyObject* obj);
// `a, b = obj` where obj gave `got` < `expected` values.
[[noreturn]] void raise_not_enough_to_unpack(Py_ssize_t expected, Py_ssize_t got);
// `a, b = obj` where obj gave more than `expected` values.
[[noreturn]] void raise_too_many_to_unpack(Py_ssize_t expected, PyObject* obj);

// `int(obj)` where type(obj).__int__ returned `result`, which is not an int.
[[noreturn]] void raise_int_returned_non_int(PyObject* obj, PyObject* result);
// The DeprecationWarning of `int(obj)` whose __int__ returned an int subclass.
void warn_int_returned_int_subclass(PyObject* obj, PyObject* result);

// `func(*args)` where args is not iterable.
[[noreturn]] void raise_star_args_not_iterable(PyObject* func, PyObject* args);
// `func(**kwargs)` when merging kwargs into a dict raised the pending
// exception: an AttributeError there means kwargs is not a mapping.
[[noreturn]] void raise_star_kwargs_error(PyObject* func, PyObject* kwargs);

// `with guard:` where type(guard) lacks __enter__ (`missing_enter`) or __exit__.
[[noreturn]] void raise_not_a_context_manager(PyObject* guard, bool missing_enter);
// Whether `with` looks up __enter__ before __exit__ on this interpreter.
constexpr bool with_looks_up_enter_first = PY_VERSION_HEX < 0x030E0000;

}  // namespace zoru
