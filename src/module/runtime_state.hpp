// The process-wide state that module execution fills in.
#pragma once

#include "module/runtime.hpp"

namespace zoru {

struct RuntimeState {
    PyObject* module = nullptr;   // the executed module (strong), or none
    PyObject* globals = nullptr;  // its namespace dict (strong)
    PyObject* builtins_dict = nullptr;  // the builtins module's dict (strong)
    PyObject* builtins[static_cast<int>(Builtin::count)] = {};
    long optimize = 0;            // sys.flags.optimize, read once at execution
};

RuntimeState& runtime_state() noexcept;

}  // namespace zoru
