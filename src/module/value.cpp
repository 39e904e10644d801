/*
 * Turns the constant recipes of `Value` into Python objects, making a new object on each `build`
 * call, and supplies the name lookups and subscripting that the Generic and Make recipes use; a
 * failed step raises a Python exception.
 */
#include "module/value.hpp"

#include <cstring>
#include <vector>

#include "module/runtime.hpp"
#include "module/shared_access.hpp"

namespace zoru {

bool Value::is_text(const char* s) const {
    return kind == Kind::Text && std::strcmp(text, s) == 0;
}

// Absent and None both build None; only `present()` tells them apart.
Ref Value::build() const {
    switch (kind) {
    case Kind::Absent:
    case Kind::None: return zoru::none();
    case Kind::True: return boolean(true);
    case Kind::False: return boolean(false);
    case Kind::Int: return zoru::integer(number);
    case Kind::Text: return zoru::text(text);
    case Kind::Builtin: return builtin_name(text);
    case Kind::Global: return module_name(text);
    case Kind::NewList: return zoru::new_list();
    case Kind::NewDict: return zoru::new_dict();
    case Kind::Generic: {
        Ref form = module_name(text);
        Ref first = module_name(arguments[0]);
        // With no second name the form gets a single key, e.g. generic("_List", "str") builds
        // `_List[str]`; both names go through `module_name`.
        if (!arguments[1]) return subscript(form, {first});
        return subscript(form, {first, module_name(arguments[1])});
    }
    case Kind::Make: return make();
    }
    // Reached only when `kind` holds a value outside the enumerators.
    raise(PyExc_SystemError, "unknown constant recipe");
}

Ref module_name(const char* name) {
    Ref key = Ref::steal(PyUnicode_InternFromString(name));
    return global(key);
}

Ref builtin_name(const char* name) {
    Ref key = Ref::steal(PyUnicode_InternFromString(name));
    if (Ref value = dict_lookup(builtins_dict(), key)) return value;
    PyErr_Format(PyExc_NameError, "name '%U' is not defined", key.get());
    throw_error();
}

Ref subscript(PyObject* base, std::initializer_list<PyObject*> args) {
    // One argument is used as the key itself, so the result is `base[x]` and not `base[(x,)]`.
    if (args.size() == 1) return item(base, *args.begin());
    Ref key = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(args.size())));
    Py_ssize_t index = 0;
    for (PyObject* arg : args) {
        // PyTuple_SET_ITEM steals a reference, so each borrowed argument is increfed first.
        Py_INCREF(arg);
        PyTuple_SET_ITEM(key.get(), index++, arg);
    }
    return item(base, key);
}

}  // namespace zoru
