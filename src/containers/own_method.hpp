// Recognising a method call that would land in one of the module's own
// functions, so that its body can run without a second call.
#pragma once

#include "module/function.hpp"
#include "module/traceback.hpp"

#include <utility>

namespace zoru {

// The class attribute that `self.<name>` would yield (before binding) when the
// plain attribute lookup applies, the attribute is not a data descriptor and
// the instance has nothing of that name; else a null Ref.
Ref unshadowed_class_attribute(PyObject* self, PyObject* name);

// True when `self.<name>(...)` calls the module's own function `spec`.
bool is_own_method(PyObject* self, PyObject* name, const FunctionSpec& spec);

// Runs `body(call)` as the function `spec` would, adding its traceback entry
// when it fails.
template <class Body>
Ref run_as(const FunctionSpec& spec, Body&& body) {
    Call call(spec);
    try {
        return std::forward<Body>(body)(call);
    } catch (const PyError&) {
        add_traceback(call);
        throw;
    }
}

}  // namespace zoru
