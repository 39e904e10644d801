// Reading objects that other threads may change at the same time.
//
// On the free-threaded build nothing serialises the threads: a borrowed
// pointer into a dict, a list or a replaceable field can be freed by another
// thread before it is used. These helpers take strong references, or hold the
// object's own lock (its critical section) while a few plain C steps run. On
// builds with the interpreter lock they compile to the plain calls.
#pragma once

#include "module/ref.hpp"

#include <atomic>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace zoru {

// ThreadSanitizer sees only the module's own code: the interpreter that takes
// these locks for it is not instrumented. These marks tell it that a lock was
// taken or given back, so that what the lock orders is not reported as racing.
#if defined(__SANITIZE_THREAD__)
inline void sanitizer_acquired(void* lock) noexcept { __tsan_acquire(lock); }
inline void sanitizer_releasing(void* lock) noexcept { __tsan_release(lock); }
#else
inline void sanitizer_acquired(void*) noexcept {}
inline void sanitizer_releasing(void*) noexcept {}
#endif

// Holds `obj`'s critical section for the life of the guard. The section is
// suspended if the thread blocks inside it (as all critical sections are), so
// it makes only steps that run no Python code atomic. Nothing where the
// interpreter lock serialises threads.
class CriticalSection {
public:
#ifdef Py_GIL_DISABLED
    explicit CriticalSection(PyObject* obj) noexcept : obj_(obj) {
        PyCriticalSection_Begin(&section_, obj);
        sanitizer_acquired(obj);
    }
    ~CriticalSection() {
        sanitizer_releasing(obj_);
        PyCriticalSection_End(&section_);
    }
#else
    explicit CriticalSection(PyObject*) noexcept {}
#endif
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

private:
#ifdef Py_GIL_DISABLED
    PyObject* obj_;
    PyCriticalSection section_;
#endif
};

// A lock round a few steps on process-wide data. The steps must not run
// Python code that could release the interpreter lock or come back to the
// same lock (plain C++ work, allocating or readying an object is fine; a
// release that may run a finaliser belongs after the lock). Where the
// interpreter lock already serialises such steps it is nothing; without it, a
// waiting thread detaches, so the interpreter can stop the world meanwhile.
class ShortLock {
public:
    constexpr ShortLock() = default;
    ShortLock(const ShortLock&) = delete;
    ShortLock& operator=(const ShortLock&) = delete;
#ifdef Py_GIL_DISABLED
    // A waiting thread lets the interpreter stop the world meanwhile.
    void lock() noexcept {
        PyMutex_Lock(&mutex_);
        sanitizer_acquired(&mutex_);
    }
    void unlock() noexcept {
        sanitizer_releasing(&mutex_);
        PyMutex_Unlock(&mutex_);
    }

private:
    PyMutex mutex_ = {};
#else
    void lock() noexcept {}
    void unlock() noexcept {}
#endif
};

// A strong reference to the object in `field` of `owner`, read while the
// setters of `owner` cannot replace it.
inline Ref field_ref(PyObject* owner, PyObject* const& field) noexcept {
    CriticalSection section(owner);
    return Ref::borrow(field);
}

// Puts `value` (a new reference, may be null) into `field` of `owner`; the old
// object is released after the section, as its release may run code.
inline void replace_field(PyObject* owner, PyObject*& field, PyObject* value) noexcept {
    PyObject* old;
    {
        CriticalSection section(owner);
        old = field;
        field = value;
    }
    Py_XDECREF(old);
}

// dict[key] as a strong reference; a null Ref when the key is absent.
inline Ref dict_lookup(PyObject* dict, PyObject* key) {
#if PY_VERSION_HEX >= 0x030D0000
    PyObject* value = nullptr;
    if (PyDict_GetItemRef(dict, key, &value) < 0) throw_error();
    return Ref::steal_or_null(value);
#else
    PyObject* value = PyDict_GetItemWithError(dict, key);
    if (!value && PyErr_Occurred()) throw_error();
    return Ref::borrow(value);
#endif
}

inline Ref dict_lookup(PyObject* dict, const char* key) {
#if PY_VERSION_HEX >= 0x030D0000
    PyObject* value = nullptr;
    if (PyDict_GetItemStringRef(dict, key, &value) < 0) throw_error();
    return Ref::steal_or_null(value);
#else
    Ref name = Ref::steal(PyUnicode_FromString(key));
    return dict_lookup(dict, name.get());
#endif
}

// list[index] for 0 <= index as a strong reference, or a null Ref when the
// list is (now) shorter.
inline Ref list_item_or_null(PyObject* list, Py_ssize_t index) noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    if (index < 0) return Ref();
    PyObject* value = PyList_GetItemRef(list, index);
    if (!value) PyErr_Clear();  // only the IndexError of a shorter list
    return Ref::steal_or_null(value);
#else
    if (index < 0 || index >= PyList_GET_SIZE(list)) return Ref();
    return Ref::borrow(PyList_GET_ITEM(list, index));
#endif
}

// An exact list's or tuple's item for 0 <= index, or a null Ref past its end.
inline Ref sequence_item_or_null(PyObject* list_or_tuple, Py_ssize_t index) noexcept {
    if (PyList_Check(list_or_tuple)) return list_item_or_null(list_or_tuple, index);
    if (index < 0 || index >= PyTuple_GET_SIZE(list_or_tuple)) return Ref();
    return Ref::borrow(PyTuple_GET_ITEM(list_or_tuple, index));
}

// A process-wide object made on first use and kept for the life of the
// process. Threads that race to make it may each make one; the first stored
// wins and the others release theirs, so no lock is held while `make` runs
// Python code.
class LazyObject {
public:
    constexpr LazyObject() = default;
    LazyObject(const LazyObject&) = delete;
    LazyObject& operator=(const LazyObject&) = delete;

    // The object (borrowed: it is never released); `make` returns a new
    // reference or throws.
    template <class Make>
    PyObject* get(Make&& make) {
        PyObject* known = object_.load(std::memory_order_acquire);
        if (known) return known;
        return publish(make());
    }
    PyObject* get_if_made() const noexcept { return object_.load(std::memory_order_acquire); }

private:
    PyObject* publish(Ref made) noexcept {
        PyObject* expected = nullptr;
        if (object_.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel))
            return made.release();
        return expected;  // another thread's, stored first; `made` is released
    }
    std::atomic<PyObject*> object_{nullptr};
};

}  // namespace zoru
