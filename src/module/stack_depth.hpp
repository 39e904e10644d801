// Keeps calls through module functions from overflowing the thread's stack.
#pragma once

#include "module/ref.hpp"

namespace zoru {

// Enters one more level of calls through a module function: RecursionError
// (and false) when this thread's stack is nearly used up. A recursion that
// passes through Python frames or calls of Python objects also meets the
// interpreter's own recursion limit; one made only of calls of module
// functions (bound methods subscribed to a Callback, say) meets only this
// check. Where the stack cannot be measured, the interpreter's limit counts
// these calls as well.
bool enter_call_level();
void leave_call_level();

}  // namespace zoru
