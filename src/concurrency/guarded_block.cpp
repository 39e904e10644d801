/*
 * Implements the re-entrant with block. A thread-local list records the guard objects this thread
 * is inside, so a constructor that finds its guard already listed only marks itself inner.
 * Otherwise it looks up `__enter__` and `__exit__` on the type, calls `__enter__`, then records
 * the guard. `leave` and `leave_with_error` remove the guard before calling `__exit__`, and the
 * destructor removes it only when neither ran. SpecialMethod does the lookup and binding, and
 * raise_in_place_of chains an `__exit__` error onto the body's error.
 */
#include "concurrency/guarded_block.hpp"

#include <algorithm>
#include <vector>

#include "concurrency/raising.hpp"
#include "module/exceptions.hpp"
#include "module/interpreter_errors.hpp"
#include "module/interpreter_internals.hpp"
#include "module/names.hpp"
#include "module/shared_access.hpp"

namespace zoru {
namespace {

// The guards whose blocks this thread is inside, innermost last.
thread_local std::vector<PyObject*> guards_held_here;

bool held(const std::vector<PyObject*>& guards, PyObject* guard) {
    return std::find(guards.begin(), guards.end(), guard) != guards.end();
}

void forget(std::vector<PyObject*>& guards, PyObject* guard) {
    auto found = std::find(guards.rbegin(), guards.rend(), guard);
    // Searching from the end removes the innermost entry for this guard; `std::next(found).base()`
    // turns the reverse iterator into the forward one for the same element.
    if (found != guards.rend()) guards.erase(std::next(found).base());
}

// The interpreter's own lock type (threading.Lock makes these). Its __exit__
// is its `release`, which ignores the three exception arguments; the type is
// immutable, so calling `release` directly changes nothing a caller can see.
PyTypeObject* interpreter_lock_type() {
    // Made once and kept for the life of the process.
    static LazyObject lock_type;
    return reinterpret_cast<PyTypeObject*>(lock_type.get([] {
        Ref thread_module = Ref::steal(PyImport_ImportModule("_thread"));
        static const Name lock_type_name{"LockType"};
        return attr(thread_module, lock_type_name);
    }));
}

// The pending exception (raised by __exit__) goes on, with the body's error
// as its context, as when an exception handler raises.
[[noreturn]] void raise_in_place_of(Ref body_error) {
    Ref raised = take_exception();
    // Not chained when there was no body error, or when `__exit__` re-raised the same object,
    // which would become its own context; SetContext takes the released reference.
    if (raised && body_error && raised.get() != body_error.get())
        PyException_SetContext(raised, body_error.release());
    restore_exception(std::move(raised));
    throw_error();
}

}  // namespace

SpecialMethod::SpecialMethod(PyObject* obj, PyObject* name) {
    Ref found = type_lookup(Py_TYPE(obj), name);
    if (!found) return;
    // Method descriptors are kept unbound and called with the object put first, so no bound-method
    // object is made. Other descriptors are bound through `tp_descr_get`, and attributes without
    // one are used as found.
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
    // Four slots hold the bound object plus at most three arguments, the most `__exit__` is given.
    PyObject* argv[4] = {nullptr, nullptr, nullptr, nullptr};
    std::size_t count = 0;
    if (self_) argv[count++] = self_.get();
    for (PyObject* arg : args) argv[count++] = arg;
    return Ref::steal(PyObject_Vectorcall(function_, argv, count, nullptr));
}

GuardedBlock::GuardedBlock(PyObject* guard) : guard_(Ref::borrow(guard)), held_here_(guards_held_here) {
    if (held(held_here_, guard)) {
        inner_ = true;
        return;
    }
    static const Name enter_name{"__enter__"}, exit_name{"__exit__"}, release_name{"release"};
    SpecialMethod enter;
    // The flag decides whether `__enter__` or `__exit__` is looked up first, and so which missing
    // method is reported.
    if (with_looks_up_enter_first) {
        enter = SpecialMethod(guard, enter_name);
        if (!enter) raise_not_a_context_manager(guard, true);
    }
    // For the interpreter's lock type, `release` is looked up and later called with no arguments
    // in place of `__exit__`.
    exit_without_arguments_ = Py_TYPE(guard) == interpreter_lock_type();
    exit_ = SpecialMethod(guard, exit_without_arguments_ ? release_name : exit_name);
    if (!exit_) raise_not_a_context_manager(guard, false);
    if (!with_looks_up_enter_first) {
        enter = SpecialMethod(guard, enter_name);
        if (!enter) raise_not_a_context_manager(guard, true);
    }
    // Space is reserved before entering, so the push after a successful `__enter__` does not need
    // to allocate.
    held_here_.reserve(held_here_.size() + 1);
    enter({});
    held_here_.push_back(guard);
}

GuardedBlock::~GuardedBlock() {
    // Only drops the record; `__exit__` is never called from here.
    if (!inner_ && !left_) forget(held_here_, guard_.get());
}

void GuardedBlock::leave() {
    if (inner_) return;
    // Set before `__exit__` runs, so a throw from `__exit__` does not make the destructor remove
    // the guard a second time.
    left_ = true;
    forget(held_here_, guard_.get());
    if (exit_without_arguments_)
        exit_({});
    else
        exit_({Py_None, Py_None, Py_None});
}

void GuardedBlock::leave_with_error() {
    // An inner block passes the error straight on; its outer block is the one that calls
    // `__exit__`.
    if (inner_) throw_error();
    left_ = true;
    forget(held_here_, guard_.get());
    Ref error = take_exception();
    PyObject* value = error ? error.get() : Py_None;
    PyObject* type = error ? reinterpret_cast<PyObject*>(Py_TYPE(value)) : Py_None;
    Ref traceback = error ? Ref::steal_or_null(PyException_GetTraceback(value)) : Ref();
    try {
        Ref exit_result = exit_without_arguments_ ? exit_({})
                                                  : exit_({type, value, traceback ? traceback.get() : Py_None});
        // A true result swallows the body's error, and with_guard returns normally.
        if (truthy(exit_result)) return;  // suppressed
    } catch (const PyError&) {
        raise_in_place_of(std::move(error));
    }
    // `__exit__` returned a false value, so the body's own exception is set again and thrown.
    restore_exception(std::move(error));
    throw_error();
}

}  // namespace zoru
