// Where C++ meets the interpreter: every entry the interpreter calls (a
// function object's call, a getter, the module's slots) ends with a Python
// exception set and its failure value, or with a result and no exception,
// whatever the C++ code below it threw.
//
// Builds with ZORU_CHECK_ERRORS (Debug and sanitizer builds) also check the
// error protocol of the bodies: a body that throws PyError must have set an
// exception, and a body that returns must return a reference and no pending
// exception. A breach is a fault of the module and stops the process there.
#pragma once

#include "module/ref.hpp"

#include <cxxabi.h>

#include <cstdio>
#include <exception>
#include <new>
#include <type_traits>

// Set by the build for a debug interpreter: its own headers must be the ones in use.
#if defined(ZORU_DEBUG_INTERPRETER) && !defined(Py_DEBUG)
#error "built for a debug interpreter with the release interpreter's pyconfig.h"
#endif

namespace zoru {

namespace boundary_detail {

#ifdef ZORU_CHECK_ERRORS
inline constexpr bool check_errors = true;
#else
inline constexpr bool check_errors = false;
#endif

// The printed place "zoru_doziv.<where>" is made of these two parts; an
// entry without a name is just "zoru_doziv".
inline const char* dot(const char* where) { return where ? "." : ""; }
inline const char* name(const char* where) { return where ? where : ""; }

[[noreturn]] inline void protocol_fault(const char* where, const char* what) {
    char message[400];
    std::snprintf(message, sizeof message, "zoru_doziv%s%.200s: %s", dot(where), name(where), what);
    Py_FatalError(message);
}

}  // namespace boundary_detail

// Turns the C++ exception being handled into a pending Python exception;
// `where` is the qualified name of the function that ran, or null. Call it
// only inside a catch block. Forced unwinding (a thread ended by
// pthread_exit) must go on, so it is thrown on.
inline void set_error_of_current_exception(const char* where) {
    try {
        throw;
    } catch (const PyError&) {
        if (PyErr_Occurred()) return;
        if (boundary_detail::check_errors)
            boundary_detail::protocol_fault(where, "PyError thrown without an exception set");
        PyErr_SetString(PyExc_SystemError, "error return without exception set");
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_Format(PyExc_SystemError, "zoru_doziv%s%.200s: unexpected C++ exception: %.200s",
                     boundary_detail::dot(where), boundary_detail::name(where), e.what());
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        PyErr_Format(PyExc_SystemError, "zoru_doziv%s%.200s: unexpected C++ exception",
                     boundary_detail::dot(where), boundary_detail::name(where));
    }
}

// Runs the body of the function `where` (its qualified name) and gives the
// interpreter its result: a new reference, or NULL with an exception set.
template <class Body>
PyObject* body_result(const char* where, Body&& body) {
    try {
        Ref result = body();
        if (boundary_detail::check_errors && result && PyErr_Occurred())
            boundary_detail::protocol_fault(where, "returned a result with an exception set");
        if (result) return result.release();
        if (boundary_detail::check_errors && !PyErr_Occurred())
            boundary_detail::protocol_fault(where, "returned no result and no exception");
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "function returned no result");
    } catch (...) {
        set_error_of_current_exception(where);
    }
    return nullptr;
}

namespace boundary_detail {

template <class>
struct Guarded;
template <class R, class... A>
struct Guarded<R (*)(A...)> {
    static_assert(std::is_pointer_v<R> || std::is_same_v<R, int>,
                  "an entry of the interpreter returns an object pointer (NULL on failure) or an int (-1)");
    template <auto F>
    static R entry(A... args) {
        try {
            return F(args...);
        } catch (...) {
            set_error_of_current_exception(nullptr);
        }
        if constexpr (std::is_pointer_v<R>)
            return nullptr;
        else
            return -1;
    }
};

}  // namespace boundary_detail

// The entry `F` as the interpreter may call it: any C++ exception that leaves
// `F` becomes a Python exception and the entry's failure value.
//   t.tp_repr = guarded<function_repr>;
template <auto F>
inline constexpr auto guarded = &boundary_detail::Guarded<decltype(F)>::template entry<F>;

}  // namespace zoru
