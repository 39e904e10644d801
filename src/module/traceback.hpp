// Traceback entries that name the module's source "rozed".
#pragma once

#include "module/function.hpp"

namespace zoru {

// Adds the entry (file "rozed", function `dotted_name`, `line`) to the pending
// exception. Keeps the exception set.
void add_traceback(const char* dotted_name, int line);

// The entry of a module function ("zoru_doziv." and its qualified name) at `line`.
void add_traceback(const FunctionSpec& function, int line);

// The entry of the function that `call` runs, at the step it marked last.
inline void add_traceback(const Call& call) { add_traceback(call.spec(), call.line()); }

// A code object with no executable code: file "rozed", the name and first line.
Ref empty_code(const char* name, int line);

}  // namespace zoru
