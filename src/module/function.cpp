#include "module/function.hpp"

#include <cstddef>

#include <structmember.h>

#include "module/binding.hpp"
#include "module/boundary.hpp"
#include "module/function_object.hpp"
#include "module/runtime.hpp"
#include "module/shared_access.hpp"
#include "module/traceback.hpp"

namespace zoru {

Call::Call(const FunctionSpec& spec) : spec_(spec), line_(spec.line) {}

namespace {

Ref build_annotations(const FunctionSpec& spec);

// The replaceable fields (name, qualified name, defaults, annotations, ...)
// are read and replaced under the function's critical section, so that a
// thread reading one while another assigns it gets a strong reference to the
// old or the new object, never a released one. __module__ and __doc__ go
// through the interpreter's member code, which does the same.
PyObject* new_ref_to(PyObject* self, PyObject* const& field) { return field_ref(self, field).release(); }

int set_text_attribute(PyObject* self, PyObject** slot, PyObject* value, const char* what) {
    if (!value || !PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be set to a string object", what);
        return -1;
    }
    replace_field(self, *slot, Py_NewRef(value));
    return 0;
}

PyObject* get_name(PyObject* self, void*) { return new_ref_to(self, as_function(self)->name); }
int set_name(PyObject* self, PyObject* value, void*) {
    return set_text_attribute(self, &as_function(self)->name, value, "__name__");
}
PyObject* get_qualname(PyObject* self, void*) { return new_ref_to(self, as_function(self)->qualname); }
int set_qualname(PyObject* self, PyObject* value, void*) {
    return set_text_attribute(self, &as_function(self)->qualname, value, "__qualname__");
}
PyObject* get_defaults(PyObject* self, void*) { return new_ref_to(self, as_function(self)->defaults); }
// Like a Python function's: a tuple, or None or deletion for none.
int set_defaults(PyObject* self, PyObject* value, void*) {
    if (value && value != Py_None && !PyTuple_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__defaults__ must be set to a tuple object");
        return -1;
    }
    replace_field(self, as_function(self)->defaults, Py_NewRef(value ? value : Py_None));
    return 0;
}
// No parameter is keyword-only, so these defaults are kept but never used,
// as on a Python function without keyword-only parameters.
PyObject* get_kwdefaults(PyObject* self, void*) {
    Ref kwdefaults = field_ref(self, as_function(self)->kwdefaults);
    return kwdefaults ? kwdefaults.release() : Py_NewRef(Py_None);
}
int set_kwdefaults(PyObject* self, PyObject* value, void*) {
    if (value == Py_None) value = nullptr;
    if (value && !PyDict_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__kwdefaults__ must be set to a dict object");
        return -1;
    }
    replace_field(self, as_function(self)->kwdefaults, Py_XNewRef(value));
    return 0;
}
PyObject* get_none(PyObject*, void*) { Py_RETURN_NONE; }
#if PY_VERSION_HEX >= 0x030E0000
// The function's own `__annotate__(format)`: its annotations as a new dict,
// for the VALUE format and for FORWARDREF (every annotation is a defined
// value, so no forward reference is ever needed). Other formats raise
// NotImplementedError, as a compiled `__annotate__` does; annotationlib then
// derives the STRING format from the values.
PyObject* own_annotate(PyObject* self, PyObject* format) {
    constexpr long value_format = 1, forwardref_format = 3;
    const long requested = PyLong_AsLong(format);
    if (requested == -1 && PyErr_Occurred()) return nullptr;
    if (requested != value_format && requested != forwardref_format) {
        PyErr_SetNone(PyExc_NotImplementedError);
        return nullptr;
    }
    const FunctionSpec& spec = *as_function(self)->spec;
    return body_result(spec.qualname, [&] { return build_annotations(spec); });
}

PyMethodDef own_annotate_def = {"__annotate__", own_annotate, METH_O, nullptr};

PyObject* get_annotate(PyObject* self, void*) {
    FunctionObject* f = as_function(self);
    CriticalSection section(self);
    if (!f->annotate) {
        if (!f->spec->has_annotations()) return Py_NewRef(Py_None);
        f->annotate = PyCFunction_NewEx(&own_annotate_def, self, nullptr);
    }
    return Py_XNewRef(f->annotate);
}
int set_annotate(PyObject* self, PyObject* value, void*) {
    FunctionObject* f = as_function(self);
    if (!value) {
        PyErr_SetString(PyExc_TypeError, "__annotate__ cannot be deleted");
        return -1;
    }
    if (value != Py_None && !PyCallable_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__annotate__ must be callable or None");
        return -1;
    }
    Ref old_annotate, old_annotations;
    {
        CriticalSection section(self);
        old_annotate = Ref::steal_or_null(f->annotate);
        f->annotate = Py_NewRef(value);
        if (value != Py_None) {
            old_annotations = Ref::steal_or_null(f->annotations);
            f->annotations = nullptr;
        }
    }
    return 0;
}

// The annotations that `__annotate__` gives, or None when there is none to call.
PyObject* annotations_from_annotate(FunctionObject* f) {
    PyObject* annotate = get_annotate(reinterpret_cast<PyObject*>(f), nullptr);
    if (!annotate || annotate == Py_None) return annotate;
    PyObject* annotations = PyObject_CallFunction(annotate, "i", 1);
    Py_DECREF(annotate);
    if (annotations && !PyDict_Check(annotations)) {
        PyErr_Format(PyExc_TypeError, "__annotate__ returned non-dict of type '%.100s'",
                     Py_TYPE(annotations)->tp_name);
        Py_CLEAR(annotations);
    }
    return annotations;
}
#endif

PyObject* get_annotations(PyObject* self, void*) {
    FunctionObject* f = as_function(self);
    if (Ref known = field_ref(self, f->annotations)) return known.release();
    // Computed outside the section (`__annotate__` may be any callable); a
    // thread that stored its result first wins.
    Ref computed;
#if PY_VERSION_HEX >= 0x030E0000
    computed = Ref::steal_or_null(annotations_from_annotate(f));
    if (!computed) return nullptr;
    if (computed.get() == Py_None) computed = nullptr;
#endif
    if (!computed) computed = Ref::steal_or_null(PyDict_New());
    if (!computed) return nullptr;
    CriticalSection section(self);
    if (!f->annotations) f->annotations = computed.release();
    return Py_NewRef(f->annotations);
}
// Like a Python function's: a dict, or None or deletion to forget them.
int set_annotations(PyObject* self, PyObject* value, void*) {
    if (value == Py_None) value = nullptr;
    if (value && !PyDict_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__annotations__ must be set to a dict object");
        return -1;
    }
    FunctionObject* f = as_function(self);
    Ref old_annotations, old_annotate;
    {
        CriticalSection section(self);
        old_annotations = Ref::steal_or_null(f->annotations);
        f->annotations = Py_XNewRef(value);
#if PY_VERSION_HEX >= 0x030E0000
        old_annotate = Ref::steal_or_null(f->annotate);
        f->annotate = Py_NewRef(Py_None);
#endif
    }
    return 0;
}
PyObject* get_code(PyObject* self, void*) { return Py_NewRef(as_function(self)->code); }

// Plain object fields, read as None while empty, as on the interpreter's own
// function type.
constexpr int object_field = T_OBJECT, read_only = READONLY;
PyMemberDef function_members[] = {
    {"__module__", object_field, offsetof(FunctionObject, module), 0, nullptr},
    {"__doc__", object_field, offsetof(FunctionObject, doc), 0, nullptr},
    {"__globals__", object_field, offsetof(FunctionObject, globals), read_only, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyGetSetDef function_getset[] = {
    {"__name__", get_name, set_name, nullptr, nullptr},
    {"__qualname__", get_qualname, set_qualname, nullptr, nullptr},
    {"__defaults__", get_defaults, set_defaults, nullptr, nullptr},
    {"__kwdefaults__", get_kwdefaults, set_kwdefaults, nullptr, nullptr},
    {"__annotations__", get_annotations, set_annotations, nullptr, nullptr},
#if PY_VERSION_HEX >= 0x030E0000
    {"__annotate__", get_annotate, set_annotate, nullptr, nullptr},
#endif
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {"__closure__", get_none, nullptr, nullptr, nullptr},
    {"__self__", get_none, nullptr, nullptr, nullptr},
    {"__code__", get_code, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Pickled by reference, like a Python function: the qualified name in the module.
PyObject* function_reduce(PyObject* self, PyObject*) { return new_ref_to(self, as_function(self)->qualname); }

PyMethodDef function_methods[] = {
    {"__reduce__", function_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyObject* function_descr_get(PyObject* self, PyObject* instance, PyObject*) {
    if (!instance || instance == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, instance);
}

PyObject* function_repr(PyObject* self) {
    Ref qualname = field_ref(self, as_function(self)->qualname);
    return PyUnicode_FromFormat("<function %U at %p>", qualname.get(), self);
}

int function_traverse(PyObject* self, visitproc visit, void* arg) {
    FunctionObject* f = as_function(self);
    Py_VISIT(f->name);
    Py_VISIT(f->qualname);
    Py_VISIT(f->module);
    Py_VISIT(f->doc);
    Py_VISIT(f->defaults);
    Py_VISIT(f->kwdefaults);
    Py_VISIT(f->annotations);
#if PY_VERSION_HEX >= 0x030E0000
    Py_VISIT(f->annotate);
#endif
    Py_VISIT(f->dict);
    Py_VISIT(f->globals);
    Py_VISIT(f->code);
    Py_VISIT(f->param_names);
    return 0;
}

// Breaks reference cycles. The object may still be called afterwards, so every
// field keeps a usable value: names become empty, the rest None or empty.
int function_clear(PyObject* self) {
    FunctionObject* f = as_function(self);
    Py_CLEAR(f->module);
    Py_CLEAR(f->doc);
    Py_XSETREF(f->defaults, Py_NewRef(Py_None));
    Py_CLEAR(f->kwdefaults);
    Py_CLEAR(f->annotations);
#if PY_VERSION_HEX >= 0x030E0000
    Py_XSETREF(f->annotate, Py_NewRef(Py_None));
#endif
    Py_CLEAR(f->dict);
    Py_CLEAR(f->globals);
    // The code object and the parameter names hold only strs and tuples of
    // strs: they take part in no cycle and binding still needs them.
    PyObject* empty = PyUnicode_FromStringAndSize("", 0);  // the shared empty str
    if (!empty) {
        PyErr_Clear();
        return 0;
    }
    Py_XSETREF(f->name, Py_NewRef(empty));
    Py_XSETREF(f->qualname, empty);
    return 0;
}

// What clearing leaves for the object to stay usable, released at the end.
void function_dealloc(PyObject* self) {
    PyObject_GC_UnTrack(self);
    FunctionObject* f = as_function(self);
    if (f->weakrefs) PyObject_ClearWeakRefs(self);
    function_clear(self);
    Py_CLEAR(f->name);
    Py_CLEAR(f->qualname);
    Py_CLEAR(f->defaults);
#if PY_VERSION_HEX >= 0x030E0000
    Py_CLEAR(f->annotate);
#endif
    Py_CLEAR(f->code);
    Py_CLEAR(f->param_names);
    PyObject_GC_Del(self);
}

PyTypeObject function_type = [] {
    PyTypeObject t{PyVarObject_HEAD_INIT(nullptr, 0)};
    t.tp_name = "zoru_doziv.function";
    t.tp_basicsize = sizeof(FunctionObject);
    t.tp_dealloc = function_dealloc;
    t.tp_vectorcall_offset = offsetof(FunctionObject, vectorcall);
    t.tp_repr = function_repr;
    t.tp_call = PyVectorcall_Call;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
                 Py_TPFLAGS_METHOD_DESCRIPTOR;
    t.tp_traverse = function_traverse;
    t.tp_clear = function_clear;
    t.tp_weaklistoffset = offsetof(FunctionObject, weakrefs);
    t.tp_methods = function_methods;
    t.tp_members = function_members;
    t.tp_getset = function_getset;
    t.tp_descr_get = function_descr_get;
    t.tp_dictoffset = offsetof(FunctionObject, dict);
    return t;
}();

Ref interned(const char* text) { return Ref::steal(PyUnicode_InternFromString(text)); }

Ref build_param_names(const FunctionSpec& spec) {
    Ref names = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(spec.params.size())));
    Py_ssize_t index = 0;
    for (const Param& param : spec.params) PyTuple_SET_ITEM(names.get(), index++, interned(param.name).release());
    return names;
}

// Defaults of the trailing parameters that have one, or None.
Ref build_defaults(const FunctionSpec& spec) {
    std::size_t first = spec.params.size();
    while (first > 0 && spec.params[first - 1].default_value.present()) --first;
    if (first == spec.params.size()) return none();
    Ref defaults = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(spec.params.size() - first)));
    for (std::size_t i = first; i < spec.params.size(); ++i)
        PyTuple_SET_ITEM(defaults.get(), static_cast<Py_ssize_t>(i - first),
                         spec.params[i].default_value.build().release());
    return defaults;
}

Ref build_annotations(const FunctionSpec& spec) {
    Ref annotations = new_dict();
    for (const Param& param : spec.params)
        if (param.annotation.present())
            check(PyDict_SetItemString(annotations, param.name, param.annotation.build()));
    if (spec.returns.present()) check(PyDict_SetItemString(annotations, "return", spec.returns.build()));
    return annotations;
}

// A code object for introspection: parameters, flags and names, no code.
Ref build_code(const FunctionSpec& spec, PyObject* param_names) {
    Ref varnames = Ref::steal(PySequence_List(param_names));
    if (spec.varargs) append(varnames, interned(spec.varargs));
    if (spec.varkw) append(varnames, interned(spec.varkw));
    Ref varnames_tuple = Ref::steal(PyList_AsTuple(varnames));
    const long flags = 3 | (spec.varargs ? 4 : 0) | (spec.varkw ? 8 : 0);

    static const Name replace{"replace"}, co_argcount{"co_argcount"}, co_varnames{"co_varnames"},
        co_nlocals{"co_nlocals"}, co_flags{"co_flags"}, co_kwonlyargcount{"co_kwonlyargcount"};
    Ref code = empty_code(spec.name, spec.line);
    Ref method = attr(code, replace);
    Ref argcount = integer(static_cast<long long>(spec.params.size()));
    Ref nlocals = integer(PyTuple_GET_SIZE(varnames_tuple.get()));
    Ref flag_value = integer(flags);
    Ref zero = integer(0);
#if PY_VERSION_HEX >= 0x030B0000
    static const Name co_qualname{"co_qualname"};
    Ref qualname = text(spec.qualname);
    return call_with_keywords(method, {},
                              {{co_argcount, argcount}, {co_kwonlyargcount, zero}, {co_varnames, varnames_tuple},
                               {co_nlocals, nlocals}, {co_flags, flag_value}, {co_qualname, qualname}});
#else
    return call_with_keywords(method, {},
                              {{co_argcount, argcount}, {co_kwonlyargcount, zero}, {co_varnames, varnames_tuple},
                               {co_nlocals, nlocals}, {co_flags, flag_value}});
#endif
}

std::uint64_t params_annotated(const FunctionSpec& spec, const char* annotation, bool only_without_default) {
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < spec.params.size() && i < 64; ++i) {
        const Param& p = spec.params[i];
        if (p.annotation.is_text(annotation) && !(only_without_default && p.default_value.present()))
            mask |= std::uint64_t{1} << i;
    }
    return mask;
}

}  // namespace

bool is_module_function(PyObject* obj) { return Py_TYPE(obj) == &function_type; }

Ref make_function(const FunctionSpec& spec) {
    if (!(function_type.tp_flags & Py_TPFLAGS_READY)) check(PyType_Ready(&function_type));
    Ref param_names = build_param_names(spec);
    Ref defaults = build_defaults(spec);
#if PY_VERSION_HEX >= 0x030E0000
    Ref annotations;  // made from __annotate__ when first read, as for Python functions
#else
    Ref annotations = build_annotations(spec);
#endif
    Ref code = build_code(spec, param_names);
    Ref name = interned(spec.name);
    Ref qualname = text(spec.qualname);
    Ref module = text("zoru_doziv");
    Ref doc = spec.doc ? text(spec.doc) : none();

    FunctionObject* f = PyObject_GC_New(FunctionObject, &function_type);
    if (!f) throw_error();
    f->vectorcall = guarded<function_vectorcall>;
    f->spec = &spec;
    f->name = name.release();
    f->qualname = qualname.release();
    f->module = module.release();
    f->doc = doc.release();
    f->defaults = defaults.release();
    f->kwdefaults = nullptr;
    f->annotations = annotations.release();
#if PY_VERSION_HEX >= 0x030E0000
    f->annotate = nullptr;
#endif
    f->dict = nullptr;
    f->globals = Py_NewRef(module_globals());
    f->code = code.release();
    f->param_names = param_names.release();
    f->weakrefs = nullptr;
    f->str_params = params_annotated(spec, "str", false);
    f->type_params = params_annotated(spec, "type", false);
    f->float_params = params_annotated(spec, "float", true);
    PyObject_GC_Track(f);
    return Ref::steal(reinterpret_cast<PyObject*>(f));
}

}  // namespace zoru
