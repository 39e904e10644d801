// Background calls, callback lists and the directory-change observer.
#pragma once

#include "module/classes.hpp"

namespace zoru {

extern const ClassSpec FileSystemObserver_class;
extern const ClassSpec Callback_class;
extern const ClassSpec ThreadProxy_class;

}  // namespace zoru
