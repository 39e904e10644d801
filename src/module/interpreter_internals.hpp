// The interpreter's private functions that the module relies on, each reached
// through one helper here, so that a change in a future release is a change in
// one place.
#pragma once

#include "module/names.hpp"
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

// The type's method resolution order (a tuple) as a strong reference, or a
// null Ref while the type has none. Assigning `__bases__` replaces the tuple:
// without the interpreter lock it is read through type's own `__mro__`
// getter, which takes the type lock, rather than from the slot.
inline Ref type_mro(PyTypeObject* type) {
#ifdef Py_GIL_DISABLED
    static const Name mro_name{"__mro__"};
    Ref getter = type_lookup(&PyType_Type, mro_name);
    descrgetfunc get = getter ? Py_TYPE(getter.get())->tp_descr_get : nullptr;
    if (!get) return Ref::borrow(type->tp_mro);
    Ref mro = Ref::steal(get(getter, reinterpret_cast<PyObject*>(type), reinterpret_cast<PyObject*>(&PyType_Type)));
    return mro.get() == Py_None ? Ref() : std::move(mro);
#else
    return Ref::borrow(type->tp_mro);
#endif
}

// A new empty dict with room for `size` items.
inline Ref presized_dict(Py_ssize_t size) { return Ref::steal(_PyDict_NewPresized(size)); }

}  // namespace zoru
