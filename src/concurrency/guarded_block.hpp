// The `with guard:` block that Callback puts round every use of its list.
//
// One addition to a plain with statement: a thread that is already inside a
// block on the same guard object (a subscribed callable reaching back into the
// Callback that is calling it) runs its body directly. Its outer block holds
// the guard for it, so the thread never waits on itself.
#pragma once

#include "module/ref.hpp"

#include <initializer_list>
#include <exception>
#include <new>
#include <vector>

namespace zoru {

// A special method looked up on the type, as a with statement does, and bound
// to its object (method descriptors are bound at the call, without a new object).
class SpecialMethod {
public:
    SpecialMethod() = default;
    SpecialMethod(PyObject* obj, PyObject* name);
    explicit operator bool() const { return static_cast<bool>(function_); }
    // Calls it with up to three arguments after the bound object.
    Ref operator()(std::initializer_list<PyObject*> args) const;

private:
    Ref function_;
    Ref self_;
};

class GuardedBlock {
public:
    // Enters the guard (its `__enter__`), unless this thread already holds it.
    explicit GuardedBlock(PyObject* guard);
    ~GuardedBlock();
    GuardedBlock(const GuardedBlock&) = delete;
    GuardedBlock& operator=(const GuardedBlock&) = delete;

    // After a normal end of the body: `__exit__(None, None, None)`.
    void leave();
    // After the body raised: `__exit__(type, value, traceback)`. Throws the
    // exception on, unless `__exit__` returned a true value (suppressed).
    void leave_with_error();

private:
    Ref guard_;
    std::vector<PyObject*>& held_here_;  // the guards this thread is inside
    SpecialMethod exit_;
    bool exit_without_arguments_ = false;
    bool inner_ = false;  // re-entered: the outer block releases
    bool left_ = false;
};

// Runs `body` inside `with guard:`.
template <class Body>
void with_guard(PyObject* guard, Body&& body) {
    GuardedBlock block(guard);
    try {
        body();
    } catch (const PyError&) {
        block.leave_with_error();
        return;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        block.leave_with_error();
        return;
    } catch (const std::exception& error) {
        PyErr_SetString(PyExc_SystemError, error.what());
        block.leave_with_error();
        return;
    }
    block.leave();
}

}  // namespace zoru
