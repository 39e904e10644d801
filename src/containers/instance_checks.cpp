#include "containers/instance_checks.hpp"

#include "module/interpreter_internals.hpp"
#include "module/names.hpp"

namespace zoru {

bool has_plain_class_attribute(PyObject* obj) {
    static const Name class_name{"__class__"};
    PyTypeObject* type = Py_TYPE(obj);
    if (type->tp_getattro != PyObject_GenericGetAttr) return false;
    // object.__class__ is a data descriptor: an instance dict cannot hide it.
    Ref found = type_lookup(type, class_name);
    return found && found == type_lookup(&PyBaseObject_Type, class_name);
}

}  // namespace zoru
