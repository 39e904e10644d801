/*
 * Implements the forwarder declared in the header as a minimal extension type whose only state is
 * one weak reference. Each `dispatch` call resolves that reference afresh and, while the target
 * lives, passes the event to `target.dispatch`. The type is readied lazily under a lock the first
 * time a forwarder is made, and deallocation drops the weak reference.
 */
#include "concurrency/event_forwarder.hpp"

#include "module/names.hpp"
#include "module/shared_access.hpp"

#include <cstddef>
#include <mutex>

namespace zoru {
namespace {

struct EventForwarder {
    PyObject_HEAD
    PyObject* target;  // a weak reference
};

EventForwarder* as_forwarder(PyObject* obj) { return reinterpret_cast<EventForwarder*>(obj); }

// The target, or a null Ref once it is gone.
Ref live_target(PyObject* weak) {
#if PY_VERSION_HEX >= 0x030D0000
    PyObject* target = nullptr;
    // From 3.13 the target comes back as an owned reference, and null with no error means it has
    // died.
    if (PyWeakref_GetRef(weak, &target) < 0) throw_error();
    return Ref::steal_or_null(target);
#else
    // Older interpreters hand out a borrowed object: Py_None once the referent has died, null only
    // on error.
    PyObject* target = PyWeakref_GetObject(weak);
    if (!target) throw_error();
    return target == Py_None ? Ref() : Ref::borrow(target);
#endif
}

PyObject* forward_dispatch(PyObject* self, PyObject* event) {
    static const Name dispatch{"dispatch"};
    try {
        Ref target = live_target(as_forwarder(self)->target);
        // A dead target makes the event a silent no-op rather than an error.
        if (target) call_method(target, dispatch, event);
        Py_RETURN_NONE;
    } catch (const PyError&) {
        // The error raised by the lookup or by `target.dispatch` stays set; returning null reports
        // it to the caller.
        return nullptr;
    }
}

PyMethodDef forwarder_methods[] = {
    {"dispatch", forward_dispatch, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

void forwarder_dealloc(PyObject* self) {
    Py_CLEAR(as_forwarder(self)->target);
    Py_TYPE(self)->tp_free(self);
}

PyTypeObject forwarder_type = [] {
    PyTypeObject t{PyVarObject_HEAD_INIT(nullptr, 0)};
    t.tp_name = "zoru_doziv.EventForwarder";
    t.tp_basicsize = sizeof(EventForwarder);
    t.tp_dealloc = forwarder_dealloc;
    t.tp_flags = Py_TPFLAGS_DEFAULT;
    t.tp_methods = forwarder_methods;
    return t;
}();

}  // namespace

Ref event_forwarder_to(PyObject* target) {
    {
        // Observers started on several threads at once ready the type once.
        static ShortLock readying;
        std::lock_guard<ShortLock> held(readying);
        if (!(forwarder_type.tp_flags & Py_TPFLAGS_READY)) check(PyType_Ready(&forwarder_type));
    }
    Ref weak = Ref::steal(PyWeakref_NewRef(target, nullptr));
    EventForwarder* forwarder = PyObject_New(EventForwarder, &forwarder_type);
    if (!forwarder) throw_error();
    // The forwarder now owns the weak reference, and forwarder_dealloc releases it.
    forwarder->target = weak.release();
    return Ref::steal(reinterpret_cast<PyObject*>(forwarder));
}

}  // namespace zoru
