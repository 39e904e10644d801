// The package's own functions, captured once so that later calls can tell
// whether a caller has patched or replaced them.
#pragma once

#include "module/ref.hpp"

namespace zoru {

// Returns what `capture` found, running it until it succeeds once and keeping
// that result for the life of the process. A failed capture gives nullptr and
// leaves any pending exception as it was.
template <class Originals>
Originals* captured_once(Originals* (*capture)()) {
    static Originals* found = nullptr;
    if (!found) {
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        try {
            found = capture();
        } catch (const PyError&) {
            found = nullptr;
        }
        PyErr_Clear();
        PyErr_Restore(type, value, traceback);
    }
    return found;
}

}  // namespace zoru
