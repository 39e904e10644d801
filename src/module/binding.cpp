/*
 * Binds the positional and keyword arguments of a vectorcall to a function's parameters and runs
 * its body. function_vectorcall counts a call level, then takes either the single-argument path or
 * full binding. Full binding fills an array of slots: the parameters, then the *args tuple and the
 * **kwargs dict. It fills unbound trailing parameters from the current __defaults__ and hands the
 * array to check_and_run, which checks str and type parameters, converts float parameters to exact
 * floats, and runs the body through body_result. Binding errors get a traceback entry at the
 * definition line; body errors get theirs from the Call.
 */
#include "module/binding.hpp"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "module/boundary.hpp"
#include "module/shared_access.hpp"
#include "module/stack_depth.hpp"
#include "module/traceback.hpp"

namespace zoru {
namespace {

// The function's current `__name__` for messages (another thread may assign it meanwhile).
Ref name_of(const FunctionObject* f) {
    // The const is cast away only to pass the object to field_ref, which reads the field under the
    // function's critical section.
    FunctionObject* mutable_f = const_cast<FunctionObject*>(f);
    return field_ref(reinterpret_cast<PyObject*>(mutable_f), mutable_f->name);
}

// Reports a failure of the function as a whole, at its definition line.
PyObject* fail_at_definition(const FunctionObject* f) {
    // The entry uses the spec's line because no Call exists yet when binding fails.
    add_traceback(*f->spec, f->spec->line);
    return nullptr;
}

// `word` is "exactly", "at most" or "at least"; e.g. expected 2, given 3 reads "f() takes exactly
// 2 positional arguments (3 given)".
PyObject* count_error(const FunctionObject* f, const char* word, Py_ssize_t expected, Py_ssize_t given) {
    PyErr_Format(PyExc_TypeError, "%.200U() takes %.8s %zd positional argument%.1s (%zd given)",
                 name_of(f).get(), word, expected, expected == 1 ? "" : "s", given);
    return fail_at_definition(f);
}

PyObject* run_body(const FunctionObject* f, PyObject* const* args) {
    const FunctionSpec& spec = *f->spec;
    Call call(spec);
    // The Call starts at the definition line and is passed to the body, so on failure the
    // traceback entry is taken from it rather than from the spec.
    PyObject* result = body_result(spec.qualname, [&] { return spec.body(call, args); });
    if (!result) add_traceback(call);
    return result;
}

bool wrong_type(const FunctionObject* f, Py_ssize_t index, const char* expected, PyObject* value) {
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)",
                 f->spec->params[index].name, expected, Py_TYPE(value)->tp_name);
    return false;
}

// The argument tests after binding: exact str or None, any class or None.
// Returns false with an exception set.
bool check_types_of(const FunctionObject* f, Py_ssize_t i, PyObject* value) {
    // Bit i of each mask marks parameter i; only the first 64 parameters have bits, so the loops
    // stop at 64.
    const std::uint64_t bit = std::uint64_t{1} << i;
    // None passes for str and type parameters; a str subclass fails because the check is exact.
    if ((f->str_params & bit) && value != Py_None && !PyUnicode_CheckExact(value))
        return wrong_type(f, i, "str", value);
    if ((f->type_params & bit) && value != Py_None && !PyType_Check(value))
        return wrong_type(f, i, "type", value);
    return true;
}

bool check_types(const FunctionObject* f, PyObject* const* bound) {
    // Fast exit when no parameter is annotated str or type.
    if (!(f->str_params | f->type_params)) return true;
    const Py_ssize_t count = static_cast<Py_ssize_t>(f->spec->params.size());
    for (Py_ssize_t i = 0; i < count && i < 64; ++i)
        if (!check_types_of(f, i, bound[i])) return false;
    return true;
}

// Runs the argument tests and float conversions in parameter order, then the
// body. Converted floats replace their arguments in `bound`.
PyObject* check_and_run(const FunctionObject* f, PyObject** bound) {
    // Without float parameters nothing in `bound` changes, so only the checks run before the body.
    if (!f->float_params) return check_types(f, bound) ? run_body(f, bound) : nullptr;
    // Owns the new floats until the body has returned, since `bound` holds borrowed pointers.
    std::vector<Ref> converted;
    const Py_ssize_t count = static_cast<Py_ssize_t>(f->spec->params.size());
    for (Py_ssize_t i = 0; i < count && i < 64; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        PyObject* value = bound[i];
        if (!check_types_of(f, i, value)) return nullptr;
        if (!(f->float_params & bit)) continue;
        // Non-floats go through PyFloat_AsDouble, which may raise; e.g. the int 3 reaches the body
        // as 3.0.
        double number = PyFloat_CheckExact(value) ? PyFloat_AS_DOUBLE(value) : PyFloat_AsDouble(value);
        // -1.0 is also a valid number, so only a pending error marks failure.
        PyObject* as_float = (number == -1.0 && PyErr_Occurred()) ? nullptr : PyFloat_FromDouble(number);
        if (!as_float) return fail_at_definition(f);
        converted.push_back(Ref::steal(as_float));
        bound[i] = as_float;
    }
    return run_body(f, bound);
}

PyObject* call_single_argument(const FunctionObject* f, PyObject* const* args, Py_ssize_t nargs,
                               Py_ssize_t nkw) {
    // This path accepts no keywords at all, not even the parameter's own name, and its errors get
    // no traceback entry.
    if (nkw) {
        PyErr_Format(PyExc_TypeError, "%.200U() takes no keyword arguments", name_of(f).get());
        return nullptr;
    }
    if (nargs != 1) {
        PyErr_Format(PyExc_TypeError, "%.200U() takes exactly one argument (%zd given)", name_of(f).get(), nargs);
        return nullptr;
    }
    // Copied to a local array because check_and_run may replace the entry with a converted float.
    PyObject* bound[1] = {args[0]};
    return check_and_run(f, bound);
}

// Finds the parameter a keyword names: by identity first, then by value.
Py_ssize_t find_parameter(const FunctionObject* f, PyObject* keyword) {
    // param_names holds interned names, so interned keywords match in the identity pass without
    // any comparison.
    const Py_ssize_t count = PyTuple_GET_SIZE(f->param_names);
    for (Py_ssize_t i = 0; i < count; ++i)
        if (PyTuple_GET_ITEM(f->param_names, i) == keyword) return i;
    for (Py_ssize_t i = 0; i < count; ++i) {
        // The comparison can run a str subclass's __eq__; -2 reports its failure, -1 means no
        // parameter has that name.
        int equal = PyObject_RichCompareBool(PyTuple_GET_ITEM(f->param_names, i), keyword, Py_EQ);
        if (equal < 0) return -2;
        if (equal) return i;
    }
    return -1;
}

PyObject* call_with_binding(const FunctionObject* f, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames) {
    const FunctionSpec& spec = *f->spec;
    const Py_ssize_t npos = static_cast<Py_ssize_t>(spec.params.size());
    // The keyword values follow the nargs positional values in `args`.
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;

    // Every parameter given by position and nothing to convert: the arguments
    // are already bound, in order.
    if (nargs == npos && !nkw && !spec.varargs && !spec.varkw && !f->float_params)
        return check_types(f, args) ? run_body(f, args) : nullptr;

    // Held for the call: comparing keywords can run code that assigns
    // __defaults__, and so can another thread.
    const Ref defaults = field_ref(reinterpret_cast<PyObject*>(const_cast<FunctionObject*>(f)), f->defaults);
    // __defaults__ set to None counts as no defaults.
    const Py_ssize_t ndefaults = PyTuple_Check(defaults.get()) ? PyTuple_GET_SIZE(defaults.get()) : 0;

    // One slot per parameter plus one each for *args and **kwargs; e.g. f(a, b, *rest) needs 3.
    const Py_ssize_t slots = npos + (spec.varargs ? 1 : 0) + (spec.varkw ? 1 : 0);

    // Up to 16 slots live on the stack; more go into the vector.
    PyObject* small[16];
    std::vector<PyObject*> large;
    PyObject** bound = small;
    if (slots > 16) {
        large.resize(static_cast<std::size_t>(slots));
        bound = large.data();
    }
    // Null marks an unbound parameter for the duplicate and missing checks.
    for (Py_ssize_t i = 0; i < npos; ++i) bound[i] = nullptr;

    Ref varargs, varkw;
    if (nargs > npos) {
        // e.g. def f(a, b=1) called with 3 positionals reports "at most 2 ... (3 given)".
        if (!spec.varargs) return count_error(f, ndefaults ? "at most" : "exactly", npos, nargs);
        // Surplus positionals are copied into the new tuple with new references.
        varargs = Ref::steal_or_null(PyTuple_New(nargs - npos));
        if (!varargs) return fail_at_definition(f);
        for (Py_ssize_t i = npos; i < nargs; ++i) {
            Py_INCREF(args[i]);
            PyTuple_SET_ITEM(varargs.get(), i - npos, args[i]);
        }
    } else if (spec.varargs) {
        // A function with *args always gets a tuple, empty when nothing is left over.
        varargs = Ref::steal_or_null(PyTuple_New(0));
        if (!varargs) return fail_at_definition(f);
    }
    for (Py_ssize_t i = 0; i < nargs && i < npos; ++i) bound[i] = args[i];
    if (spec.varkw) {
        varkw = Ref::steal_or_null(PyDict_New());
        if (!varkw) return fail_at_definition(f);
    }

    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
        PyObject* value = args[nargs + k];
        if (!PyUnicode_Check(keyword)) {
            PyErr_Format(PyExc_TypeError, "%.200U() keywords must be strings", name_of(f).get());
            return fail_at_definition(f);
        }
        Py_ssize_t index = find_parameter(f, keyword);
        if (index == -2) return fail_at_definition(f);
        if (index >= 0) {
            // Already bound, either by position or by an earlier keyword.
            if (bound[index]) {
                PyErr_Format(PyExc_TypeError, "%U() got multiple values for keyword argument '%U'",
                             name_of(f).get(), keyword);
                return fail_at_definition(f);
            }
            bound[index] = value;
        } else if (varkw) {
            if (PyDict_SetItem(varkw.get(), keyword, value) < 0) return fail_at_definition(f);
        } else {
            PyErr_Format(PyExc_TypeError, "%U() got an unexpected keyword argument '%U'", name_of(f).get(),
                         keyword);
            return fail_at_definition(f);
        }
    }

    // Defaults belong to the last parameters; surplus leading ones go unused.
    const Py_ssize_t required = npos - ndefaults;
    // Reports the first unbound required parameter, with its index as the count given; e.g. def
    // f(a, b, c=0) called as f(1) gives "at least 2 ... (1 given)".
    for (Py_ssize_t i = 0; i < required; ++i) {
        if (!bound[i])
            return count_error(f, (ndefaults == 0 && !spec.varargs) ? "exactly" : "at least", required, i);
    }
    // With more defaults than parameters `required` is negative; e.g. 2 parameters and 3 defaults
    // give required -1, so parameter 0 takes item 1.
    for (Py_ssize_t i = std::max<Py_ssize_t>(required, 0); i < npos; ++i)
        if (!bound[i]) bound[i] = PyTuple_GET_ITEM(defaults.get(), i - required);

    Py_ssize_t slot = npos;
    // Borrowed pointers; varargs and varkw keep them alive until check_and_run returns.
    if (spec.varargs) bound[slot++] = varargs.get();
    if (spec.varkw) bound[slot++] = varkw.get();

    return check_and_run(f, bound);
}

}  // namespace

PyObject* function_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    const FunctionObject* f = as_function(self);
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    // Every path after a successful entry reaches leave_call_level, so no early return may come
    // between them.
    if (!enter_call_level()) return nullptr;
    PyObject* result = f->spec->single_argument()
                           ? call_single_argument(f, args, nargs, kwnames ? PyTuple_GET_SIZE(kwnames) : 0)
                           : call_with_binding(f, args, nargs, kwnames);
    leave_call_level();
    return result;
}

}  // namespace zoru
