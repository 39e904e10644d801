// Tests that tell whether an object is still served by the members a
// whole-sheet read expects, so that reading rows in one pass skips nothing a
// caller changed. None of them runs a descriptor or any other caller code.
#pragma once

#include "module/function.hpp"

namespace zoru {

// Attribute reads on `obj` run no code of a caller: its class has the default
// metaclass and the default attribute lookup.
bool plain_attribute_access(PyObject* obj);

// `cls` is a class of the default metaclass whose attribute reads and writes
// are the default ones.
bool is_plain_class(PyObject* cls);

// The type of `obj` is exactly `cls` (no subclass).
inline bool is_exact(PyObject* obj, PyObject* cls) { return reinterpret_cast<PyObject*>(Py_TYPE(obj)) == cls; }

// The attribute `name` as the class of `obj` (or `obj` itself, when it is a
// class) holds it through its MRO, not bound; null when absent.
Ref lookup_in_class(PyObject* obj, PyObject* name);

// `obj` has `name` in its own instance dictionary.
bool instance_has(PyObject* obj, PyObject* name);

// `obj.<name>` is the method `method` of its class, not hidden by an
// instance attribute.
bool binds_method(PyObject* obj, PyObject* name, PyObject* method);

// `obj.<name>` binds the module's function `spec` (no override in a
// subclass, no replacement on the class, no instance attribute in its way).
bool binds_own_method(PyObject* obj, PyObject* name, const FunctionSpec& spec);

// The class of `obj` has a property `name` whose getter is the module's `spec`.
bool has_own_property(PyObject* obj, PyObject* name, const FunctionSpec& spec);

// A plain Python function defined in `module` under `qualname`.
bool is_function_named(PyObject* obj, const char* module, const char* qualname);

}  // namespace zoru
