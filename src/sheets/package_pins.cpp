/*
 * Records the objects a whole-sheet read relies on, pinned by where they were found, so that a
 * later check can tell whether any of them has been replaced. Each pin holds strong references to
 * a holder (a class or a dict), a name and the value found there, possibly null when the name was
 * absent. release_member pins a class member, checks it is the verified release's code, then pins
 * every global or builtin its code names and accepts only objects from openpyxl, ElementTree, the
 * interpreter or plain data. unchanged() later looks each pin up again and compares values by
 * identity.
 */
#include "sheets/package_pins.hpp"
#include "module/names.hpp"
#include "module/shared_access.hpp"
#include "sheets/function_fingerprint.hpp"
#include "sheets/openpyxl_release.hpp"
#include "sheets/wrapper_checks.hpp"

#include <cstring>
#include <string>

namespace zoru {
namespace {

// Returns an empty string when the attribute is missing or not a str; throws only when the str
// cannot be encoded as UTF-8.
std::string text_attribute(PyObject* obj, const char* name) {
    Ref key = Ref::steal(PyUnicode_InternFromString(name));
    Ref value = attr_or_null(obj, key);
    if (!value || !PyUnicode_Check(value.get())) return {};
    const char* utf8 = PyUnicode_AsUTF8(value);
    if (!utf8) throw_error();
    return utf8;
}

bool from_package(const std::string& module) {
    // Only submodules count: the prefix includes the dot, so a module named exactly "openpyxl"
    // does not match.
    return module.rfind("openpyxl.", 0) == 0;
}

// Plain data of the interpreter's own types.
bool is_plain_data(PyObject* obj) {
    PyTypeObject* type = Py_TYPE(obj);
    // Only exact types are accepted, so an instance of a subclass of str, int, dict or the others
    // falls through; bool cannot be subclassed, so PyBool_Check suffices.
    if (obj == Py_None || PyUnicode_CheckExact(obj) || PyLong_CheckExact(obj) || PyFloat_CheckExact(obj) ||
        PyBool_Check(obj) || PyTuple_CheckExact(obj) || PyDict_CheckExact(obj) || PyFrozenSet_CheckExact(obj))
        return true;
    // Also accepts instances of the datetime module's static types, recognised by their C type
    // name prefix; heap types never pass this check.
    return !(type->tp_flags & Py_TPFLAGS_HEAPTYPE) && std::strncmp(type->tp_name, "datetime.", 9) == 0;
}

bool is_lru_cache(PyObject* obj) {
    // The type is matched by identity with functools' own wrapper class, so a subclass or a
    // lookalike does not count.
    Ref functools = Ref::steal(PyImport_ImportModule("functools"));
    static const Name wrapper{"_lru_cache_wrapper"};
    Ref wrapper_class = attr_or_null(functools, wrapper);
    return wrapper_class && reinterpret_cast<PyObject*>(Py_TYPE(obj)) == wrapper_class.get();
}

// What the modules of a whole-sheet read may name: openpyxl's own functions
// and classes, the standard library's XML functions, the interpreter's types
// and C functions, and plain data. Anything else may be a caller's code.
bool is_trusted(PyObject* obj) {
    // A Python function passes only when it comes from openpyxl or ElementTree and
    // is_function_named confirms it under its own module and qualname.
    if (PyFunction_Check(obj)) {
        const std::string module = text_attribute(obj, "__module__");
        if (!from_package(module) && module != "xml.etree.ElementTree") return false;
        return is_function_named(obj, module.c_str(), text_attribute(obj, "__qualname__").c_str());
    }
    if (PyCFunction_Check(obj)) return true;
    if (PyType_Check(obj)) {
        auto* type = reinterpret_cast<PyTypeObject*>(obj);
        // A static type always passes; a class defined in Python only when its module is in
        // openpyxl.
        return !(type->tp_flags & Py_TPFLAGS_HEAPTYPE) || from_package(text_attribute(obj, "__module__"));
    }
    if (is_plain_data(obj)) return true;
    // An lru_cache wrapper passes only when its __wrapped__ is a Python function that itself
    // passes.
    if (is_lru_cache(obj)) {
        // functools.lru_cache around one of the package's functions.
        static const Name wrapped{"__wrapped__"};
        Ref inner = attr_or_null(obj, wrapped);
        return inner && PyFunction_Check(inner.get()) && is_trusted(inner);
    }
    PyTypeObject* type = Py_TYPE(obj);
    // Any other object passes only as an instance of a class defined in an openpyxl module.
    return (type->tp_flags & Py_TPFLAGS_HEAPTYPE) &&
           from_package(text_attribute(reinterpret_cast<PyObject*>(type), "__module__"));
}

// __builtins__ in a globals dict may be the builtins module or its dict; either way the dict comes
// back, and anything else gives a null Ref.
Ref builtins_of(PyObject* globals) {
    static const Name builtins{"__builtins__"};
    Ref found = dict_lookup(globals, builtins);
    if (!found) return nullptr;
    if (PyModule_Check(found.get())) return Ref::borrow(PyModule_GetDict(found));
    return PyDict_Check(found.get()) ? std::move(found) : Ref();
}

}  // namespace

// Each pin owns one reference to its holder and name, and to its value when one was found.
Pins::~Pins() {
    for (Pin& pin : pins_) {
        Py_DECREF(pin.holder);
        Py_DECREF(pin.name);
        Py_XDECREF(pin.value);
    }
}

void Pins::pin(PyObject* holder, PyObject* name, PyObject* value, bool in_class) {
    pins_.push_back({Py_NewRef(holder), Py_NewRef(name), Py_XNewRef(value), in_class});
}

// The member is pinned even when absent, so a member added later makes unchanged() return false.
PyObject* Pins::class_member(PyObject* type, const char* name) {
    Ref key = Ref::steal(PyUnicode_InternFromString(name));
    Ref found = lookup_in_class(type, key);
    pin(type, key, found, true);
    return found.get();  // the pin keeps it alive
}

PyObject* Pins::dict_item(PyObject* dict, const char* name) {
    Ref key = Ref::steal(PyUnicode_InternFromString(name));
    Ref found = dict_lookup(dict, key);
    pin(dict, key, found, false);
    return found.get();  // the pin keeps it alive
}

// When the member is not the release's code, its names are never looked at or pinned, because the
// && stops first.
PyObject* Pins::release_member(PyObject* type, const char* name, const char* module, const char* qualname) {
    PyObject* found = class_member(type, name);
    return found && is_release_code(found, module, qualname) && names_used_by(found) ? found : nullptr;
}

bool Pins::names_used_by(PyObject* member) {
    if (Py_IS_TYPE(member, &PyProperty_Type)) {
        static const Name fget{"fget"}, fset{"fset"};
        Ref getter = attr(member, fget);
        Ref setter = attr(member, fset);
        return names_used_by(getter) && (setter.get() == Py_None || names_used_by(setter));
    }
    // Anything other than a function or a property made of functions is refused.
    if (!PyFunction_Check(member)) return false;
    PyObject* globals = PyFunction_GetGlobals(member);
    Ref builtins = builtins_of(globals);
    // Each name the code uses is looked up first in the function's globals, then in the builtins,
    // and every lookup is pinned, so a global defined later to shadow a builtin is caught by
    // unchanged().
    for (const std::string& name : code_names(member)) {
        PyObject* global = dict_item(globals, name.c_str());
        if (global) {
            if (!is_trusted(global)) return false;
        } else if (builtins) {
            PyObject* builtin = dict_item(builtins, name.c_str());
            if (builtin && !is_trusted(builtin)) return false;
        }
    }
    return true;
}

bool Pins::unchanged() const {
    for (const Pin& pin : pins_) {
        PyObject* now;
        if (pin.in_class) {
            // Each value is compared by identity, so a replacement that is equal but not the same
            // object still counts as a change.
            now = lookup_in_class(pin.holder, pin.name).get();  // compared by identity only
        } else {
            now = PyDict_GetItemWithError(pin.holder, pin.name);
            // A lookup that raises is passed on as an exception rather than read as an absent
            // name.
            if (!now && PyErr_Occurred()) throw_error();
        }
        if (now != pin.value) return false;
    }
    return true;
}

}  // namespace zoru
