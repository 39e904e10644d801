// The container and state classes that the module binds.
#pragma once

#include "module/classes.hpp"

namespace zoru {

extern const ClassSpec StrState_class;
extern const ClassSpec CIDict_class;
extern const ClassSpec Progress_class;

}  // namespace zoru
