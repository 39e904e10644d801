// The reference layer: owned references, the one C++ exception type, and small
// helpers that turn C API results into owned references or throw.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "module/interpreter_exit.hpp"

#include <cstddef>
#include <initializer_list>
#include <utility>

#if PY_VERSION_HEX < 0x030A0000
static inline PyObject* Py_NewRef(PyObject* obj) {
    Py_INCREF(obj);
    return obj;
}
static inline PyObject* Py_XNewRef(PyObject* obj) {
    Py_XINCREF(obj);
    return obj;
}
#endif

namespace zoru {

// Thrown when a Python exception is set; the function object turns it back
// into a NULL return with a traceback entry.
struct PyError {};

[[noreturn]] inline void throw_error() { throw PyError{}; }

// Owns one reference (or none).
class Ref {
public:
    Ref() noexcept = default;
    Ref(std::nullptr_t) noexcept {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            PyObject* old = ptr_;
            ptr_ = other.ptr_;
            other.ptr_ = nullptr;
            if (old) release(old);
        }
        return *this;
    }
    ~Ref() {
        if (ptr_) release(ptr_);
    }

    // Takes over a new reference; NULL means a Python exception is set.
    static Ref steal(PyObject* obj) {
        if (!obj) throw_error();
        return Ref(obj);
    }
    // Takes over a new reference that may be NULL without an error.
    static Ref steal_or_null(PyObject* obj) noexcept { return Ref(obj); }
    // Adds a reference to a borrowed object.
    static Ref borrow(PyObject* obj) noexcept {
        Py_XINCREF(obj);
        return Ref(obj);
    }

    PyObject* get() const noexcept { return ptr_; }
    PyObject* release() noexcept {
        PyObject* obj = ptr_;
        ptr_ = nullptr;
        return obj;
    }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }
    operator PyObject*() const noexcept { return ptr_; }

private:
    explicit Ref(PyObject* obj) noexcept : ptr_(obj) {}
    // Only the last reference's release can run code (see interpreter_exit.hpp).
    static void release(PyObject* obj) noexcept {
#ifdef ZORU_GUARDS_INTERPRETER_EXIT
        if (Py_REFCNT(obj) > 1 && !detail::interpreter_exiting.load(std::memory_order_relaxed)) {
            Py_DECREF(obj);
            return;
        }
        release_from_destructor(obj);
#else
        Py_DECREF(obj);
#endif
    }
    PyObject* ptr_ = nullptr;
};

// Lets the helpers accept borrowed pointers and Refs alike.
inline PyObject* raw(PyObject* obj) noexcept { return obj; }
inline PyObject* raw(const Ref& ref) noexcept { return ref.get(); }

inline Ref none() { return Ref::borrow(Py_None); }
inline Ref boolean(bool value) { return Ref::borrow(value ? Py_True : Py_False); }
inline Ref integer(long long value) { return Ref::steal(PyLong_FromLongLong(value)); }
inline Ref text(const char* utf8) { return Ref::steal(PyUnicode_FromString(utf8)); }

// Checks an int result of the C API (-1 means an exception is set).
inline int check(int status) {
    if (status < 0) throw_error();
    return status;
}

// Raises `type` with `message` and throws.
[[noreturn]] inline void raise(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    throw_error();
}

inline Ref attr(PyObject* obj, PyObject* name) { return Ref::steal(PyObject_GetAttr(obj, name)); }
inline void set_attr(PyObject* obj, PyObject* name, PyObject* value) {
    check(PyObject_SetAttr(obj, name, value));
}
// Reads an attribute; an AttributeError gives a null Ref, other errors throw.
inline Ref attr_or_null(PyObject* obj, PyObject* name) {
    PyObject* value = PyObject_GetAttr(obj, name);
    if (!value) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_error();
        PyErr_Clear();
    }
    return Ref::steal_or_null(value);
}

template <class... Args>
Ref call_object(PyObject* callable, const Args&... args) {
    PyObject* argv[] = {nullptr, raw(args)...};
    return Ref::steal(PyObject_Vectorcall(
        callable, argv + 1, sizeof...(Args) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

template <class... Args>
Ref call_method(PyObject* self, PyObject* name, const Args&... args) {
    PyObject* argv[] = {self, raw(args)...};
    return Ref::steal(PyObject_VectorcallMethod(
        name, argv, (1 + sizeof...(Args)) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// A call with keyword arguments: `positional` then `keywords` as (name, value).
Ref call_with_keywords(PyObject* callable, std::initializer_list<PyObject*> positional,
                       std::initializer_list<std::pair<PyObject*, PyObject*>> keywords);

inline Ref item(PyObject* obj, PyObject* key) { return Ref::steal(PyObject_GetItem(obj, key)); }
inline void set_item(PyObject* obj, PyObject* key, PyObject* value) {
    check(PyObject_SetItem(obj, key, value));
}
inline bool truthy(PyObject* obj) { return check(PyObject_IsTrue(obj)) != 0; }
inline bool isinstance(PyObject* obj, PyObject* cls) { return check(PyObject_IsInstance(obj, cls)) != 0; }
inline Ref compare(PyObject* a, PyObject* b, int op) { return Ref::steal(PyObject_RichCompare(a, b, op)); }
inline bool compare_true(PyObject* a, PyObject* b, int op) {
    return check(PyObject_RichCompareBool(a, b, op)) != 0;
}
inline Ref iterate(PyObject* obj) { return Ref::steal(PyObject_GetIter(obj)); }
// The next item of an iterator, or a null Ref at its end.
inline Ref next(PyObject* iterator) {
    PyObject* value = PyIter_Next(iterator);
    if (!value && PyErr_Occurred()) throw_error();
    return Ref::steal_or_null(value);
}
inline Py_ssize_t length(PyObject* obj) {
    Py_ssize_t n = PyObject_Length(obj);
    if (n < 0) throw_error();
    return n;
}
inline Ref new_list(Py_ssize_t size = 0) { return Ref::steal(PyList_New(size)); }
inline Ref new_dict() { return Ref::steal(PyDict_New()); }
// A list of `size` Nones, for filling in place with `set_list_item`: sized
// exactly, where appending would leave room to spare, and never holding the
// null items of a fresh PyList_New where other code might see it.
inline Ref list_of_nones(Py_ssize_t size) {
    Ref list = new_list(size);
    for (Py_ssize_t i = 0; i < size; ++i) PyList_SET_ITEM(list.get(), i, Py_NewRef(Py_None));
    return list;
}
inline void set_list_item(PyObject* list, Py_ssize_t index, Ref value) {
    check(PyList_SetItem(list, index, value.release()));
}
inline void append(PyObject* list, PyObject* value) { check(PyList_Append(list, value)); }

template <class... Args>
Ref tuple_of(const Args&... args) {
    return Ref::steal(PyTuple_Pack(sizeof...(Args), raw(args)...));
}

}  // namespace zoru
