// A small memo of the lower-cased forms of recently converted str keys.
//
// Scripts look up the same key objects again and again (literals, a fixed
// list of column names); remembering `key -> key.lower()` by identity saves
// making and hashing the lowered text each time. Only exact str keys are
// remembered (immutable, so the result cannot change), and each entry holds
// its key, so an identical pointer always means the same object. At most
// 2,048 keys of up to 64 characters are held.
#pragma once

#include "module/ref.hpp"

namespace zoru {

// The remembered lowered form of `key` (a new reference), or a null Ref.
Ref remembered_lower(PyObject* key) noexcept;

// Remembers `lowered` as the lowered form of the exact str `key`.
void remember_lower(PyObject* key, PyObject* lowered) noexcept;

}  // namespace zoru
