#include "concurrency/guarded_block.hpp"

#include <algorithm>
#include <vector>

#include "concurrency/raising.hpp"
#include "module/names.hpp"

namespace zoru {
namespace {

// The guards whose blocks this thread is inside, innermost last.
thread_local std::vector<PyObject*> guards_held_here;

bool held_by_this_thread(PyObject* guard) {
    return std::find(guards_held_here.begin(), guards_held_here.end(), guard) != guards_held_here.end();
}

void forget_held(PyObject* guard) {
    auto found = std::find(guards_held_here.rbegin(), guards_held_here.rend(), guard);
    if (found != guards_held_here.rend()) guards_held_here.erase(std::next(found).base());
}

[[noreturn]] void not_a_context_manager(PyObject* guard) {
    PyErr_Format(PyExc_TypeError, "'%.200s' object does not support the context manager protocol",
                 Py_TYPE(guard)->tp_name);
    throw_error();
}

// The pending exception (raised by __exit__) goes on, with the body's error
// as its context, as when an exception handler raises.
[[noreturn]] void raise_in_place_of(Ref body_error) {
    Ref raised = take_exception();
    if (raised && body_error && raised.get() != body_error.get())
        PyException_SetContext(raised, body_error.release());
    restore_exception(std::move(raised));
    throw_error();
}

}  // namespace

SpecialMethod::SpecialMethod(PyObject* obj, PyObject* name) {
    PyObject* found = _PyType_Lookup(Py_TYPE(obj), name);
    if (!found) return;
    if (PyType_HasFeature(Py_TYPE(found), Py_TPFLAGS_METHOD_DESCRIPTOR)) {
        function_ = Ref::borrow(found);
        self_ = Ref::borrow(obj);
        return;
    }
    descrgetfunc bind = Py_TYPE(found)->tp_descr_get;
    function_ = bind ? Ref::steal(bind(found, obj, reinterpret_cast<PyObject*>(Py_TYPE(obj))))
                     : Ref::borrow(found);
}

Ref SpecialMethod::operator()(std::initializer_list<PyObject*> args) const {
    PyObject* argv[4] = {nullptr, nullptr, nullptr, nullptr};
    std::size_t count = 0;
    if (self_) argv[count++] = self_.get();
    for (PyObject* arg : args) argv[count++] = arg;
    return Ref::steal(PyObject_Vectorcall(function_, argv, count, nullptr));
}

GuardedBlock::GuardedBlock(PyObject* guard) : guard_(Ref::borrow(guard)) {
    if (held_by_this_thread(guard)) {
        inner_ = true;
        return;
    }
    static const Name enter_name{"__enter__"}, exit_name{"__exit__"};
    SpecialMethod enter(guard, enter_name);
    if (!enter) not_a_context_manager(guard);
    exit_ = SpecialMethod(guard, exit_name);
    if (!exit_) not_a_context_manager(guard);
    guards_held_here.reserve(guards_held_here.size() + 1);
    enter({});
    guards_held_here.push_back(guard);
}

GuardedBlock::~GuardedBlock() {
    if (!inner_ && !left_) forget_held(guard_.get());
}

void GuardedBlock::leave() {
    if (inner_) return;
    left_ = true;
    forget_held(guard_.get());
    exit_({Py_None, Py_None, Py_None});
}

void GuardedBlock::leave_with_error() {
    if (inner_) throw_error();
    left_ = true;
    forget_held(guard_.get());
    Ref error = take_exception();
    PyObject* value = error ? error.get() : Py_None;
    PyObject* type = error ? reinterpret_cast<PyObject*>(Py_TYPE(value)) : Py_None;
    Ref traceback = error ? Ref::steal_or_null(PyException_GetTraceback(value)) : Ref();
    try {
        Ref exit_result = exit_({type, value, traceback ? traceback.get() : Py_None});
        if (truthy(exit_result)) return;  // suppressed
    } catch (const PyError&) {
        raise_in_place_of(std::move(error));
    }
    restore_exception(std::move(error));
    throw_error();
}

}  // namespace zoru
