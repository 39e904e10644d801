/*
 * Runs the methods of `super(CIDict, self)` on a dict-based instance. The constructor reads
 * `CIDict` from the module namespace on each construction and checks type(self)'s MRO. When dict
 * comes right after it, `bound_` stays null and every operation calls dict's own slot or method
 * descriptor on `self_`. Otherwise it binds the named method through a real super() proxy, and
 * every operation calls that bound method.
 */
#include "containers/ci_dict_base.hpp"

#include "module/interpreter_internals.hpp"
#include "module/names.hpp"
#include "module/runtime.hpp"

namespace zoru {
namespace {

PyObject* dict_type() { return reinterpret_cast<PyObject*>(&PyDict_Type); }

// True when `super(cls, self)` starts its search at dict itself.
bool next_in_mro_is_dict(PyObject* cls, PyObject* self) {
    Ref mro = type_mro(Py_TYPE(self));
    if (!mro || !PyTuple_Check(mro.get())) return false;
    const Py_ssize_t size = PyTuple_GET_SIZE(mro.get());
    // Stops one item short of the end, so the item after `cls` always exists; a `cls` that is
    // missing from the MRO, or last in it, returns false and takes the super() path.
    for (Py_ssize_t i = 0; i + 1 < size; ++i)
        if (PyTuple_GET_ITEM(mro.get(), i) == cls) return PyTuple_GET_ITEM(mro.get(), i + 1) == dict_type();
    return false;
}

}  // namespace

PyObject* dict_method(PyObject* name) {
    // dict's own methods live as long as the interpreter: the pointer stays valid.
    PyObject* method = type_lookup(&PyDict_Type, name).get();
    // A name that dict and its bases do not have becomes AttributeError(name), raised as a C++
    // exception.
    if (!method) {
        PyErr_SetObject(PyExc_AttributeError, name);
        throw_error();
    }
    return method;
}

DictBase::DictBase(PyObject* self, PyObject* method) : self_(self) {
    static const Name CIDict{"CIDict"};
    Ref cls = global(CIDict);
    // Here `super(cls, self).<method>` could only find dict's descriptor, so nothing is bound and
    // the methods below call dict directly.
    if (next_in_mro_is_dict(cls, self)) return;
    Ref proxy = call_object(captured(Builtin::super), cls, self);
    bound_ = attr(proxy, method);
}

Ref DictBase::getitem(PyObject* key) const {
    if (bound_) return call_object(bound_, key);
    // Calls dict's mapping slot on `self_`, which skips any `__getitem__` that a subclass further
    // along the MRO defines.
    return Ref::steal(PyDict_Type.tp_as_mapping->mp_subscript(self_, key));
}

void DictBase::setitem(PyObject* key, PyObject* value) const {
    if (bound_) {
        call_object(bound_, key, value);
        return;
    }
    check(PyDict_Type.tp_as_mapping->mp_ass_subscript(self_, key, value));
}

void DictBase::delitem(PyObject* key) const {
    if (bound_) {
        call_object(bound_, key);
        return;
    }
    check(PyDict_Type.tp_as_mapping->mp_ass_subscript(self_, key, nullptr));
}

Ref DictBase::contains(PyObject* key) const {
    if (bound_) return call_object(bound_, key);
    // `sq_contains` returns -1 on error, which `check` raises; 0 or 1 becomes a bool object.
    return boolean(check(PyDict_Type.tp_as_sequence->sq_contains(self_, key)) != 0);
}

Ref DictBase::setdefault(PyObject* key, PyObject* value) const {
    if (bound_) return call_object(bound_, key, value);
    static const Name setdefault_name{"setdefault"};
    // dict has no slot for setdefault, so its unbound descriptor is called with `self_` as the
    // first argument.
    return call_object(dict_method(setdefault_name), self_, key, value);
}

Ref DictBase::pop(PyObject* key) const {
    if (bound_) return call_object(bound_, key);
    static const Name pop_name{"pop"};
    return call_object(dict_method(pop_name), self_, key);
}

void DictBase::init() const {
    if (bound_) {
        call_object(bound_);
        return;
    }
    // dict's `tp_init` with an empty tuple and no keywords matches `dict.__init__(self)` with no
    // arguments.
    Ref no_arguments = Ref::steal(PyTuple_New(0));
    check(PyDict_Type.tp_init(self_, no_arguments, nullptr));
}

}  // namespace zoru
