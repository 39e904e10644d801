// Keeps calls through module functions from overflowing the thread's stack.
#pragma once

#include "module/ref.hpp"

namespace zoru {

// Enters one more level of calls through a module function, as the interpreter
// does for a call of a Python object: RecursionError (and false) when the
// recursion limit is reached, or when this thread's stack is nearly used up
// (up to 3.13 the limit counts calls, not stack, and a small thread stack can
// run out first; 3.14 checks the stack itself).
bool enter_call_level();
void leave_call_level();

}  // namespace zoru
