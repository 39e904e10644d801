/*
 * Builds a Python class from a ClassSpec as a class statement would. It picks the most derived
 * metaclass of the base and gets the namespace from that metaclass's __prepare__, or a new dict.
 * It stores __module__, __qualname__, __doc__ and each member under its mangled name, then calls
 * metaclass(name, bases, namespace). Members become functions, properties, static or class
 * methods, built values, or nested classes built recursively.
 */
#include "module/classes.hpp"

#include <string>

#include "module/runtime.hpp"

namespace zoru {
namespace {

// `__name` inside class `Owner` is stored as `_Owner__name`.
std::string mangled(const char* class_name, const char* member) {
    std::string name(member);
    // Private means two leading underscores without two trailing ones: "__x" is mangled,
    // "__init__" is not.
    const bool is_private = name.size() > 2 && name.compare(0, 2, "__") == 0 &&
                            !(name.size() >= 4 && name.compare(name.size() - 2, 2, "__") == 0);
    if (!is_private) return name;
    std::string owner(class_name);
    // Leading underscores of the class name are dropped: "__x" in "_Owner" becomes "_Owner__x"; a
    // name of only underscores leaves the member unmangled.
    owner.erase(0, owner.find_first_not_of('_'));
    if (owner.empty()) return name;
    return "_" + owner + name;
}

// The most derived metaclass of the bases, or the conflict error.
Ref most_derived_metaclass(PyObject* bases) {
    // With no bases the metaclass stays type.
    PyObject* winner = reinterpret_cast<PyObject*>(&PyType_Type);
    const Py_ssize_t count = PyTuple_GET_SIZE(bases);
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyTypeObject* candidate = Py_TYPE(PyTuple_GET_ITEM(bases, i));
        PyTypeObject* current = reinterpret_cast<PyTypeObject*>(winner);
        // A base metaclass the winner already derives from changes nothing, and a more derived one
        // replaces it; unrelated ones raise the conflict.
        if (PyType_IsSubtype(current, candidate)) continue;
        if (PyType_IsSubtype(candidate, current)) {
            winner = reinterpret_cast<PyObject*>(candidate);
            continue;
        }
        raise(PyExc_TypeError,
              "metaclass conflict: the metaclass of a derived class must be a (non-strict) "
              "subclass of the metaclasses of all its bases");
    }
    return Ref::borrow(winner);
}

Ref class_namespace(PyObject* metaclass, const ClassSpec& spec, PyObject* bases) {
    static const Name prepare{"__prepare__"};
    Ref prepare_method = attr_or_null(metaclass, prepare);
    // Without __prepare__ the namespace is a plain dict.
    if (!prepare_method) return new_dict();
    return call_object(prepare_method, text(spec.name), bases);
}

Ref member_value(const Member& member) {
    switch (member.kind) {
    case Member::Kind::Method: return make_function(*member.function);
    case Member::Kind::Property: return call_object(captured(Builtin::property), make_function(*member.function));
    case Member::Kind::StaticMethod: return call_object(captured(Builtin::staticmethod), make_function(*member.function));
    case Member::Kind::ClassMethod: return Ref::steal(PyClassMethod_New(make_function(*member.function)));
    case Member::Kind::Attribute: return member.value.build();
    case Member::Kind::Nested: return build_class(*member.nested);
    }
    raise(PyExc_SystemError, "unknown class member");
}

}  // namespace

Ref build_class(const ClassSpec& spec) {
    // The base is looked up by name in the module; no base gives an empty tuple.
    Ref bases = spec.base ? tuple_of(module_name(spec.base)) : Ref::steal(PyTuple_New(0));
    Ref metaclass = most_derived_metaclass(bases);
    Ref ns = class_namespace(metaclass, spec, bases);

    static const Name module_key{"__module__"}, qualname_key{"__qualname__"}, doc_key{"__doc__"};
    set_item(ns, module_key, text("zoru_doziv"));
    set_item(ns, qualname_key, text(spec.qualname));
    if (spec.doc) set_item(ns, doc_key, text(spec.doc));
    for (const Member& member : spec.members) {
        // Members are stored in spec order by item assignment, so a __prepare__ mapping sees each
        // one, and a later member with the same mangled name replaces an earlier one.
        Ref key = Ref::steal(PyUnicode_InternFromString(mangled(spec.name, member.name).c_str()));
        set_item(ns, key, member_value(member));
    }
    return call_object(metaclass, text(spec.name), bases, ns);
}

}  // namespace zoru
