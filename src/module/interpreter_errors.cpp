/*
 * Raises the errors that the interpreter itself gives for tuple unpacking, int(), star-argument
 * calls and `with`, choosing each message's wording with preprocessor branches on the Python
 * version the module is compiled against. Each raise_ function sets the Python error and then
 * calls throw_error, so it never returns to its caller. warn_int_returned_int_subclass issues a
 * DeprecationWarning and passes the result to check, so it returns normally unless the warning is
 * turned into an error. function_text exists only for versions before 3.15, whose star-argument
 * messages start with the callee's name.
 */
#include "module/interpreter_errors.hpp"

#include "module/names.hpp"

namespace zoru {

namespace {

#if PY_VERSION_HEX < 0x030F0000
// How the interpreter names a callable in call errors: "module.qualname()",
// or "qualname()" for builtins, or str(func) when it has no qualified name.
Ref function_text(PyObject* func) {
    // The Name objects are static, so they are built once and reused by every call; "builtins" is
    // compared with `__module__` so that builtin callables get no module prefix.
    static const Name qualname_name{"__qualname__"}, module_name{"__module__"}, builtins_name{"builtins"};
    Ref qualname = attr_or_null(func, qualname_name);
    // Without a `__qualname__`, the whole str(func) stands in for the name.
    if (!qualname) return Ref::steal(PyObject_Str(func));
    Ref module = attr_or_null(func, module_name);
    // A missing or None module, or one equal to "builtins", falls through to the bare form; for
    // example, module "pkg" and qualname "C.f" give "pkg.C.f()".
    if (module && module.get() != Py_None && compare_true(module, builtins_name, Py_NE))
        return Ref::steal(PyUnicode_FromFormat("%S.%S()", module.get(), qualname.get()));
    return Ref::steal(PyUnicode_FromFormat("%S()", qualname.get()));
}
#endif

}  // namespace

void raise_cannot_unpack(PyObject* obj) {
    PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(obj)->tp_name);
    throw_error();
}

void raise_not_enough_to_unpack(Py_ssize_t expected, Py_ssize_t got) {
    PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %zd, got %zd)", expected, got);
    throw_error();
}

void raise_too_many_to_unpack(Py_ssize_t expected, PyObject* obj) {
#if PY_VERSION_HEX >= 0x030E0000
    // Only exact lists, tuples and dicts add the "got" count, because their size is known without
    // iterating further; subclasses and other iterables get the shorter message.
    if (PyList_CheckExact(obj) || PyTuple_CheckExact(obj) || PyDict_CheckExact(obj)) {
        // A dict's item count is read with PyDict_GET_SIZE, while lists and tuples keep their
        // length in ob_size.
        const Py_ssize_t size = PyDict_CheckExact(obj) ? PyDict_GET_SIZE(obj) : Py_SIZE(obj);
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd, got %zd)", expected, size);
        throw_error();
    }
#else
    (void)obj;
#endif
    PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", expected);
    throw_error();
}

void raise_int_returned_non_int(PyObject* obj, PyObject* result) {
#if PY_VERSION_HEX >= 0x030F0000
    PyErr_Format(PyExc_TypeError, "%T.__int__() must return an int, not %T", obj, result);
#else
    (void)obj;
    PyErr_Format(PyExc_TypeError, "__int__ returned non-int (type %.200s)", Py_TYPE(result)->tp_name);
#endif
    throw_error();
}

void warn_int_returned_int_subclass(PyObject* obj, PyObject* result) {
#if PY_VERSION_HEX >= 0x030F0000
    // The warning uses stack level 1; if warnings are set to raise, the -1 result reaches check,
    // and the warning then acts as an error.
    check(PyErr_WarnFormat(PyExc_DeprecationWarning, 1,
                           "%T.__int__() must return an int, not %T.  The ability to return an instance of a "
                           "strict subclass of int is deprecated, and may be removed in a future version of Python.",
                           obj, result));
#else
    (void)obj;
    check(PyErr_WarnFormat(PyExc_DeprecationWarning, 1,
                           "__int__ returned non-int (type %.200s).  The ability to return an instance of a "
                           "strict subclass of int is deprecated, and may be removed in a future version of Python.",
                           Py_TYPE(result)->tp_name));
#endif
}

void raise_star_args_not_iterable(PyObject* func, PyObject* args) {
#if PY_VERSION_HEX >= 0x030F0000
    (void)func;
    PyErr_Format(PyExc_TypeError, "Value after * must be an iterable, not %.200s", Py_TYPE(args)->tp_name);
#else
    // Older interpreters name the callee in this message, for example "pkg.f() argument after *
    // must be an iterable, not int".
    Ref text = function_text(func);
    PyErr_Format(PyExc_TypeError, "%U argument after * must be an iterable, not %.200s", text.get(),
                 Py_TYPE(args)->tp_name);
#endif
    throw_error();
}

void raise_star_kwargs_error(PyObject* func, PyObject* kwargs) {
    // An exception other than AttributeError stays pending and is rethrown unchanged.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_error();
#if PY_VERSION_HEX >= 0x030F0000
    (void)func;
    // Only an object without `keys` is "not a mapping"; other AttributeErrors go on.
    static const Name keys_name{"keys"};
    // The pending AttributeError is taken out so that the probe for `keys` runs with no exception
    // set. It is put back when kwargs does have `keys`, because then the error came from inside
    // the mapping.
    Ref pending = Ref::steal_or_null(PyErr_GetRaisedException());
    if (attr_or_null(kwargs, keys_name)) {
        PyErr_SetRaisedException(pending.release());
        throw_error();
    }
    PyErr_Format(PyExc_TypeError, "Value after ** must be a mapping, not %T", kwargs);
#else
    // Older interpreters turn any AttributeError here into the mapping TypeError, without checking
    // for `keys`.
    PyErr_Clear();
    Ref text = function_text(func);
    PyErr_Format(PyExc_TypeError, "%U argument after ** must be a mapping, not %.200s", text.get(),
                 Py_TYPE(kwargs)->tp_name);
#endif
    throw_error();
}

void raise_not_a_context_manager(PyObject* guard, bool missing_enter) {
#if PY_VERSION_HEX >= 0x030E0000
    // Here the missing method is named in both cases.
    PyErr_Format(PyExc_TypeError, "'%T' object does not support the context manager protocol (missed %s method)",
                 guard, missing_enter ? "__enter__" : "__exit__");
#elif PY_VERSION_HEX >= 0x030B0000
    // On these versions, only a missing __exit__ names the method in the message.
    if (missing_enter)
        PyErr_Format(PyExc_TypeError, "'%.200s' object does not support the context manager protocol",
                     Py_TYPE(guard)->tp_name);
    else
        PyErr_Format(PyExc_TypeError,
                     "'%.200s' object does not support the context manager protocol (missed __exit__ method)",
                     Py_TYPE(guard)->tp_name);
#else
    (void)guard;
    // The oldest versions report the failed lookup as a bare AttributeError that carries only the
    // method name.
    PyErr_SetString(PyExc_AttributeError, missing_enter ? "__enter__" : "__exit__");
#endif
    throw_error();
}

}  // namespace zoru
