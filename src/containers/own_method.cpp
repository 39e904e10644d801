/*
 * Decides whether reading an attribute on an instance yields a given class attribute unchanged. It
 * gives up when the type has custom attribute access, when the attribute is a data descriptor, or
 * when the instance dict holds the name. `is_own_method` then checks for the module function built
 * from one particular spec.
 */
#include "containers/own_method.hpp"

#include "module/function_object.hpp"
#include "module/interpreter_internals.hpp"

namespace zoru {

Ref unshadowed_class_attribute(PyObject* self, PyObject* name) {
    PyTypeObject* type = Py_TYPE(self);
    if (type->tp_getattro != PyObject_GenericGetAttr) return nullptr;
    Ref found = type_lookup(type, name);
    // A data descriptor would win over the instance dict, but its `__get__` may return anything,
    // so it is not reported.
    if (!found || Py_TYPE(found.get())->tp_descr_set) return nullptr;
    Ref instance_dict = Ref::steal_or_null(PyObject_GenericGetDict(self, nullptr));
    if (!instance_dict) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_error();
        PyErr_Clear();  // no instance dict at all (__slots__)
        return found;
    }
    if (check(PyDict_Contains(instance_dict, name))) return nullptr;
    return found;
}

bool is_own_method(PyObject* self, PyObject* name, const FunctionSpec& spec) {
    Ref found = unshadowed_class_attribute(self, name);
    return found && is_module_function(found) && as_function(found)->spec == &spec;
}

}  // namespace zoru
