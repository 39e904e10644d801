#include "module/ref.hpp"

#include <vector>

namespace zoru {

namespace detail {
std::atomic<bool> interpreter_exiting{false};
}

namespace {

PyObject* note_interpreter_exit(PyObject*, PyObject*) {
    detail::interpreter_exiting.store(true, std::memory_order_relaxed);
    Py_RETURN_NONE;
}

PyMethodDef note_interpreter_exit_def = {"_note_interpreter_exit", note_interpreter_exit, METH_NOARGS, nullptr};

}  // namespace

// The interpreter runs its exit callbacks before it starts ending daemon threads.
void watch_for_interpreter_exit() {
#if PY_VERSION_HEX < 0x030E0000
    static bool registered = false;
    if (registered) return;
    Ref atexit = Ref::steal(PyImport_ImportModule("atexit"));
    Ref callback = Ref::steal(PyCFunction_NewEx(&note_interpreter_exit_def, nullptr, nullptr));
    static const char register_name[] = "register";
    Ref name = Ref::steal(PyUnicode_InternFromString(register_name));
    call_method(atexit, name, callback);
    registered = true;
#endif
}

Ref call_with_keywords(PyObject* callable, std::initializer_list<PyObject*> positional,
                       std::initializer_list<std::pair<PyObject*, PyObject*>> keywords) {
    std::vector<PyObject*> argv;
    argv.reserve(1 + positional.size() + keywords.size());
    argv.push_back(nullptr);
    argv.insert(argv.end(), positional.begin(), positional.end());
    Ref kwnames = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(keywords.size())));
    Py_ssize_t index = 0;
    for (const auto& [name, value] : keywords) {
        Py_INCREF(name);
        PyTuple_SET_ITEM(kwnames.get(), index++, name);
        argv.push_back(value);
    }
    return Ref::steal(PyObject_Vectorcall(callable, argv.data() + 1,
                                          positional.size() | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                          kwnames.get()));
}

}  // namespace zoru
