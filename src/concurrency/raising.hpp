// Raising an object the way a `raise` statement does.
#pragma once

#include "module/ref.hpp"

namespace zoru {

// `raise obj`: an exception instance is raised as it is (its traceback kept),
// an exception class is instantiated first, anything else is a TypeError.
[[noreturn]] void raise_object(PyObject* obj);

}  // namespace zoru
