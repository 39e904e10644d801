// The package's own functions, captured once so that later calls can tell
// whether a caller has patched or replaced them.
#pragma once

#include "module/exceptions.hpp"

namespace zoru {

// Returns what `capture` found, running it until it succeeds once and keeping
// that result for the life of the process. A failed capture gives nullptr and
// leaves any pending exception as it was.
template <class Originals>
Originals* captured_once(Originals* (*capture)()) {
    static Originals* found = nullptr;
    if (!found) {
        ExceptionSetAside pending;
        try {
            found = capture();
        } catch (const PyError&) {
            found = nullptr;
        }
    }
    return found;
}

}  // namespace zoru
