// Raising an object the way a `raise` statement does, and keeping a caught
// exception as one object.
#pragma once

#include "module/ref.hpp"

namespace zoru {

// `raise obj`: an exception instance is raised as it is (its traceback kept),
// an exception class is instantiated first, anything else is a TypeError.
[[noreturn]] void raise_object(PyObject* obj);

// Takes the pending exception off the thread as one object whose
// `__traceback__` holds the entries gathered so far.
Ref take_exception();

// Makes `exception` (from take_exception) pending again.
void restore_exception(Ref exception);

}  // namespace zoru
