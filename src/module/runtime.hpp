// What bodies need from the module at call time: its namespace, the builtins
// captured at import, and the optimisation flag.
#pragma once

#include "module/names.hpp"
#include "module/ref.hpp"

namespace zoru {

// The module's namespace dict (borrowed; valid while the module is executed).
PyObject* module_globals() noexcept;

// Reads a module-level name now, falling back to builtins like Python code;
// NameError "name '...' is not defined" when neither has it.
Ref global(PyObject* name);

// The builtins module's dict (borrowed), captured when the module executes
// before anything reads it.
PyObject* builtins_dict() noexcept;

// The builtins captured once when the module executes, in capture order.
enum class Builtin { property, staticmethod, NotImplementedError, TypeError, range, ValueError,
                     AttributeError, enumerate, BaseException, super, round, count };
PyObject* captured(Builtin which) noexcept;

// len(range(count)): the number of steps of `for i in range(count)`, with the
// interpreter's errors for a count that is no integer.
Py_ssize_t range_length(PyObject* count);

// False under `python -O`: assertions are then skipped, attribute reads included.
bool assertions_enabled() noexcept;
// Raises AssertionError without a message.
[[noreturn]] void throw_assertion_error();

}  // namespace zoru
