/*
 * Summarises a Python function, or a property's getter and setter, as text made of its parameter
 * names and the names that its code and the code objects nested in its constants refer to.
 * `code_names` gives the bare name set. `function_fingerprint` joins the parts, so two functions
 * give equal text when their parameters and referenced names match.
 */
#include "sheets/function_fingerprint.hpp"
#include "module/names.hpp"

namespace zoru {
namespace {

void collect_names(PyObject* code, std::set<std::string>& names) {
    static const Name co_names{"co_names"}, co_consts{"co_consts"};
    Ref own = attr(code, co_names);
    Ref constants = attr(code, co_consts);
    if (!PyTuple_Check(own.get()) || !PyTuple_Check(constants.get()))
        raise(PyExc_TypeError, "code object without name or constant tuples");
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(own.get()); ++i) {
        const char* name = PyUnicode_AsUTF8(PyTuple_GET_ITEM(own.get(), i));
        if (!name) throw_error();
        // The set drops duplicates and keeps names sorted, so the order of use does not matter.
        names.insert(name);
    }
    // Comprehensions are code objects of their own up to 3.11 and inline from 3.12.
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(constants.get()); ++i) {
        PyObject* constant = PyTuple_GET_ITEM(constants.get(), i);
        if (PyCode_Check(constant)) collect_names(constant, names);
    }
}

std::string parameter_names(PyObject* code) {
    static const Name co_varnames{"co_varnames"}, co_argcount{"co_argcount"}, co_kwonlyargcount{"co_kwonlyargcount"};
    Ref variables = attr(code, co_varnames);
    // PyLong_AsSsize_t returns -1 with an exception set on failure, and a real count is never
    // negative.
    const Py_ssize_t positional = PyLong_AsSsize_t(attr(code, co_argcount));
    if (positional < 0) throw_error();
    const Py_ssize_t keyword_only = PyLong_AsSsize_t(attr(code, co_kwonlyargcount));
    if (keyword_only < 0) throw_error();
    // Positional and then keyword-only parameters lead co_varnames, while `*args` and `**kwargs`
    // are left out; for `def f(a, b, *, c)` the text is "a b c".
    const Py_ssize_t count = positional + keyword_only;
    if (!PyTuple_Check(variables.get()) || count > PyTuple_GET_SIZE(variables.get()))
        raise(PyExc_TypeError, "code object without parameter names");
    std::string text;
    for (Py_ssize_t i = 0; i < count; ++i) {
        const char* name = PyUnicode_AsUTF8(PyTuple_GET_ITEM(variables.get(), i));
        if (!name) throw_error();
        if (i) text += ' ';
        text += name;
    }
    return text;
}

std::string code_fingerprint(PyObject* function) {
    if (!PyFunction_Check(function)) raise(PyExc_TypeError, "not a Python function");
    // E.g. `def f(x): return len(x)` gives "x | len".
    std::string text = parameter_names(PyFunction_GetCode(function)) + " |";
    for (const std::string& name : code_names(function)) text += ' ' + name;
    return text;
}

}  // namespace

std::set<std::string> code_names(PyObject* function) {
    if (!PyFunction_Check(function)) raise(PyExc_TypeError, "not a Python function");
    std::set<std::string> names;
    collect_names(PyFunction_GetCode(function), names);
    return names;
}

std::string function_fingerprint(PyObject* function_or_property) {
    if (!Py_IS_TYPE(function_or_property, &PyProperty_Type)) return code_fingerprint(function_or_property);
    static const Name fget{"fget"}, fset{"fset"};
    std::string text = code_fingerprint(attr(function_or_property, fget));
    Ref setter = attr(function_or_property, fset);
    // The deleter is not part of the text; a property without a setter gives the getter's text
    // alone.
    if (setter.get() != Py_None) text += " || " + code_fingerprint(setter);
    return text;
}

}  // namespace zoru
