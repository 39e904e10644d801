// The one ordered list of the classes and functions that the module binds.
#pragma once

#include "module/classes.hpp"

#include <span>

namespace zoru {

struct Entry {
    const FunctionSpec* function = nullptr;
    const ClassSpec* cls = nullptr;
};

std::span<const Entry> namespace_entries();

}  // namespace zoru
