// The stored form of a CIDict key.
#pragma once

#include "module/function.hpp"

namespace zoru {

extern const FunctionSpec CIDict_key_converter_function;

// What the converted key is for. A key that is only looked up may come back
// as the caller's own object when that already equals its stored form.
enum class KeyUse { Store, Lookup };

// `CIDict.key_converter(key)`, with `CIDict` read from the module namespace
// now. When that attribute is still the module's own converter, the
// conversion runs here without a second call.
Ref stored_key(PyObject* key, KeyUse use);

}  // namespace zoru
