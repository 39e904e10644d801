// Traceback entries that name the module's source "rozed".
#pragma once

#include "module/ref.hpp"

namespace zoru {

// Adds the entry (file "rozed", function `dotted_name`, `line`) to the pending
// exception. Keeps the exception set; never throws.
void add_traceback(const char* dotted_name, int line);

// A code object with no executable code: file "rozed", the name and first line.
Ref empty_code(const char* name, int line);

}  // namespace zoru
