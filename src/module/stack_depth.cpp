#include "module/stack_depth.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#if defined(__GLIBC__)
#include <pthread.h>
#define ZORU_MEASURES_STACK 1
#endif

namespace zoru {

#ifdef ZORU_MEASURES_STACK
namespace {

// Below this address the thread's stack counts as nearly used up: what is left
// is kept for the interpreter and the packages that the last level calls.
std::uintptr_t lowest_usable_address() {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
    void* base = nullptr;
    std::size_t size = 0;
    const int found = pthread_attr_getstack(&attributes, &base, &size);
    pthread_attr_destroy(&attributes);
    if (found != 0) return 0;
    const std::size_t reserve = std::min<std::size_t>(256 * 1024, size / 4);
    return reinterpret_cast<std::uintptr_t>(base) + reserve;
}

// Measured once per thread; 1 when unknown (never reported as used up).
thread_local std::uintptr_t lowest_usable = 0;

bool stack_nearly_used_up() {
    char here;
    if (__builtin_expect(lowest_usable == 0, 0)) lowest_usable = std::max<std::uintptr_t>(lowest_usable_address(), 1);
    return reinterpret_cast<std::uintptr_t>(&here) < lowest_usable;
}

}  // namespace
#endif

bool enter_call_level() {
#ifdef ZORU_MEASURES_STACK
    if (!stack_nearly_used_up()) return true;
    PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded while calling a Python object");
    return false;
#else
    return Py_EnterRecursiveCall(" while calling a Python object") == 0;
#endif
}

void leave_call_level() {
#ifndef ZORU_MEASURES_STACK
    Py_LeaveRecursiveCall();
#endif
}

}  // namespace zoru
