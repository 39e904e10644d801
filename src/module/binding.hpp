// Binding the arguments of a call to a function's parameters.
#pragma once

#include "module/function_object.hpp"

namespace zoru {

// The vectorcall entry of every function object: binds, checks, runs the body.
PyObject* function_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames);

}  // namespace zoru
