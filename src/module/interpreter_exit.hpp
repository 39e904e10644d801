// Destructors on threads that the exiting interpreter ends.
//
// Up to 3.13, a daemon thread that tries to take the interpreter back while
// the interpreter exits is ended with pthread_exit, which unwinds its stack
// without the interpreter. Two things follow for C++ code:
// - destructors that run during that unwinding must leave Python objects
//   alone, and so must destructors on such a thread once the exit has begun
//   (what they would release is never freed; the process is ending);
// - releasing an object can run Python code, which can drop the interpreter
//   and start that unwinding inside a destructor (a noexcept frame), where it
//   would terminate the process. Such releases run through
//   `run_in_destructor`, which parks the thread instead, as 3.14 does with
//   every such thread.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <cxxabi.h>

namespace zoru {

#if PY_VERSION_HEX < 0x030E0000
#define ZORU_GUARDS_INTERPRETER_EXIT 1
#endif

namespace detail {
extern std::atomic<bool> interpreter_exiting;
extern thread_local bool runs_interpreter_exit;
[[noreturn]] void park_thread_forever() noexcept;
}  // namespace detail

// Whether a destructor on this thread may touch Python objects.
inline bool may_use_python() noexcept {
#ifdef ZORU_GUARDS_INTERPRETER_EXIT
    return !detail::interpreter_exiting.load(std::memory_order_relaxed) || detail::runs_interpreter_exit;
#else
    return true;
#endif
}

// Runs `release` (which may run Python code) from a destructor.
template <class Release>
void run_in_destructor(Release&& release) noexcept {
    if (!may_use_python()) return;
#ifdef ZORU_GUARDS_INTERPRETER_EXIT
    try {
        release();
    } catch (abi::__forced_unwind&) {
        detail::park_thread_forever();
    }
#else
    release();
#endif
}

// Releases a reference that may be the last one, from a destructor.
void release_from_destructor(PyObject* obj) noexcept;

// Arranges for may_use_python() to start checking once the interpreter exits.
void watch_for_interpreter_exit();

}  // namespace zoru
