/*
 * Answers, with no descriptor or other caller code run, whether an object or class still uses the
 * default attribute machinery, and whether a name resolves to a given function. Class-side lookups
 * go through `type_lookup` on the type's MRO, and instance-side lookups read the instance dict
 * directly. `binds_method` and `binds_own_method` combine the two: the class member must match,
 * and no instance entry may shadow it. `is_function_named` identifies a plain Python function by
 * its module, qualname, code name and source path.
 */
#include "sheets/wrapper_checks.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "module/function_object.hpp"
#include "module/interpreter_internals.hpp"

namespace zoru {

bool plain_attribute_access(PyObject* obj) {
    PyTypeObject* type = Py_TYPE(obj);
    // A metaclass other than `type` or an overridden attribute hook (a Python `__getattribute__`
    // or `__getattr__`) replaces these slots, and the test then fails.
    return Py_TYPE(type) == &PyType_Type && type->tp_getattro == PyObject_GenericGetAttr;
}

bool is_plain_class(PyObject* cls) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls);
    return Py_IS_TYPE(cls, &PyType_Type) && type->tp_getattro == PyObject_GenericGetAttr &&
           type->tp_setattro == PyObject_GenericSetAttr;
}

Ref lookup_in_class(PyObject* obj, PyObject* name) {
    PyTypeObject* type = PyType_Check(obj) ? reinterpret_cast<PyTypeObject*>(obj) : Py_TYPE(obj);
    return type_lookup(type, name);
}

bool instance_has(PyObject* obj, PyObject* name) {
    PyObject* dict = PyObject_GenericGetDict(obj, nullptr);
    if (!dict) {
        // An object with no instance dict (for example, one using `__slots__`) raises
        // `AttributeError` here, which counts as the name being absent. Any other error
        // propagates.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_error();
        PyErr_Clear();
        return false;
    }
    Ref owned = Ref::steal(dict);
    const int found = PyDict_Contains(owned, name);
    return check(found) != 0;
}

bool binds_method(PyObject* obj, PyObject* name, PyObject* method) {
    return lookup_in_class(obj, name) == method && !instance_has(obj, name);
}

namespace {

bool is_function_of(PyObject* obj, const FunctionSpec& spec) {
    return obj && is_module_function(obj) && as_function(obj)->spec == &spec;
}

bool text_equals(PyObject* obj, const char* attribute, const char* expected) {
    Ref name = Ref::steal(PyUnicode_InternFromString(attribute));
    Ref value = attr_or_null(obj, name);
    return value && PyUnicode_Check(value.get()) && PyUnicode_CompareWithASCIIString(value, expected) == 0;
}

}  // namespace

bool binds_own_method(PyObject* obj, PyObject* name, const FunctionSpec& spec) {
    return is_function_of(lookup_in_class(obj, name), spec) && !instance_has(obj, name);
}

bool has_own_property(PyObject* obj, PyObject* name, const FunctionSpec& spec) {
    Ref member = lookup_in_class(obj, name);  // held: the class may be changed meanwhile
    // Only an exact `property` passes: a property subclass could run its own code when its `fget`
    // is read.
    if (!member || !Py_IS_TYPE(member.get(), &PyProperty_Type)) return false;
    static const Name fget{"fget"};
    Ref getter = attr(member, fget);
    return is_function_of(getter, spec);
}

// The function's code comes from the module's own source file: a wrapper
// made with functools.wraps copies the names but not the code.
bool code_is_from(PyObject* function, const char* module, const char* qualname) {
    auto* code = reinterpret_cast<PyCodeObject*>(PyFunction_GetCode(function));
    const char* dot = std::strrchr(qualname, '.');
    // `co_name` holds only the last part of the qualname, so `"Sheet.cell"` is checked against
    // `"cell"`.
    if (PyUnicode_CompareWithASCIIString(code->co_name, dot ? dot + 1 : qualname) != 0) return false;
    std::string source = module;
    std::replace(source.begin(), source.end(), '.', '/');
    source += ".py";
    Py_ssize_t size = 0;
    const char* filename = PyUnicode_AsUTF8AndSize(code->co_filename, &size);
    if (!filename) throw_error();
    std::string path(filename, static_cast<std::size_t>(size));
    std::replace(path.begin(), path.end(), '\\', '/');
    // The module path must end the filename right after a slash. For `"xlrd.sheet"`,
    // `C:\env\xlrd\sheet.py` becomes `C:/env/xlrd/sheet.py` and passes, while
    // `/env/myxlrd/sheet.py` fails on the `y` before `xlrd`.
    return path.size() > source.size() && path.compare(path.size() - source.size(), source.size(), source) == 0 &&
           path[path.size() - source.size() - 1] == '/';
}

bool is_function_named(PyObject* obj, const char* module, const char* qualname) {
    // `PyFunction_Check` limits this to plain Python functions. `__module__` and `__qualname__`
    // must both be str and equal to the expected texts before the code object is checked.
    return obj && PyFunction_Check(obj) && text_equals(obj, "__module__", module) &&
           text_equals(obj, "__qualname__", qualname) && code_is_from(obj, module, qualname);
}

}  // namespace zoru
