// The interpreter's private functions that the module relies on, each reached
// through one helper here, so that a change in a future release is a change in
// one place.
#pragma once

#include "module/ref.hpp"

namespace zoru {

// The attribute `name` found along the type's MRO, without calling a
// descriptor and without raising; a null Ref when no class defines it.
inline Ref type_lookup(PyTypeObject* type, PyObject* name) {
#if PY_VERSION_HEX >= 0x030D0000
    return Ref::steal_or_null(_PyType_LookupRef(type, name));
#else
    return Ref::borrow(_PyType_Lookup(type, name));
#endif
}

// A new empty dict with room for `size` items.
inline Ref presized_dict(Py_ssize_t size) { return Ref::steal(_PyDict_NewPresized(size)); }

}  // namespace zoru
