#include "module/interpreter_exit.hpp"

#include "module/ref.hpp"

#include <unistd.h>

namespace zoru {

namespace detail {

std::atomic<bool> interpreter_exiting{false};
thread_local bool runs_interpreter_exit = false;

void park_thread_forever() noexcept {
    for (;;) pause();
}

}  // namespace detail

void release_from_destructor(PyObject* obj) noexcept {
    run_in_destructor([obj] { Py_DECREF(obj); });
}

#ifdef ZORU_GUARDS_INTERPRETER_EXIT
namespace {

// Runs among the exit callbacks, on the thread that goes on to finalise.
PyObject* note_interpreter_exit(PyObject*, PyObject*) {
    detail::runs_interpreter_exit = true;
    detail::interpreter_exiting.store(true, std::memory_order_relaxed);
    Py_RETURN_NONE;
}

PyMethodDef note_interpreter_exit_def = {"_note_interpreter_exit", note_interpreter_exit, METH_NOARGS, nullptr};

}  // namespace
#endif

// The interpreter runs its exit callbacks before it starts ending daemon threads.
void watch_for_interpreter_exit() {
#ifdef ZORU_GUARDS_INTERPRETER_EXIT
    static bool registered = false;
    if (registered) return;
    Ref atexit = Ref::steal(PyImport_ImportModule("atexit"));
    Ref callback = Ref::steal(PyCFunction_NewEx(&note_interpreter_exit_def, nullptr, nullptr));
    Ref register_name = Ref::steal(PyUnicode_InternFromString("register"));
    call_method(atexit, register_name, callback);
    registered = true;
#endif
}

}  // namespace zoru
