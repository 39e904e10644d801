#include "containers/instance_checks.hpp"

#include "module/names.hpp"

namespace zoru {

bool has_plain_class_attribute(PyObject* obj) {
    static const Name class_name{"__class__"};
    PyTypeObject* type = Py_TYPE(obj);
    if (type->tp_getattro != PyObject_GenericGetAttr) return false;
    // object.__class__ is a data descriptor: an instance dict cannot hide it.
    PyObject* found = _PyType_Lookup(type, class_name);
    return found && found == _PyType_Lookup(&PyBaseObject_Type, class_name);
}

}  // namespace zoru
