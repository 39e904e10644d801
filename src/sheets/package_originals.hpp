// The package's own functions, captured once so that later calls can tell
// whether a caller has patched or replaced them.
#pragma once

#include "module/exceptions.hpp"
#include "module/shared_access.hpp"

#include <atomic>
#include <mutex>

namespace zoru {

// Returns what `capture` found, running it until it succeeds once and keeping
// that result for the life of the process. A failed capture gives nullptr and
// leaves any pending exception as it was.
//
// The result is published atomically. Without the interpreter lock one thread
// captures at a time (the others wait, detached, then take its result); the
// capture runs package code, but nothing that comes back here. With the lock,
// as before, a thread that captured second keeps the first result.
template <class Originals>
Originals* captured_once(Originals* (*capture)()) {
    static std::atomic<Originals*> found{nullptr};
    static ShortLock capturing;
    if (Originals* known = found.load(std::memory_order_acquire)) return known;
    std::lock_guard<ShortLock> held(capturing);
    if (Originals* known = found.load(std::memory_order_acquire)) return known;
    ExceptionSetAside pending;
    Originals* made = nullptr;
    try {
        made = capture();
    } catch (const PyError&) {
        made = nullptr;
    }
    if (!made) return nullptr;
    Originals* expected = nullptr;
    if (found.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) return made;
    return expected;  // only where the interpreter lock let another capture finish first
}

}  // namespace zoru
