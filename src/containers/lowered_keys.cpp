#include "containers/lowered_keys.hpp"

#include "module/shared_access.hpp"

#include <cstdint>
#include <mutex>
#include <utility>

namespace zoru {
namespace {

// Two-way sets chosen by the key's address; within a set the older entry
// gives way. 2,048 entries cover the working set of a typical table.
constexpr int kSetBits = 10;
constexpr std::size_t kSets = std::size_t{1} << kSetBits;
// Long texts are not kept alive by the memo.
constexpr Py_ssize_t kLongestKept = 64;

struct Entry {
    PyObject* key = nullptr;      // strong
    PyObject* lowered = nullptr;  // strong
};

// Each set has its own lock, so threads converting different keys rarely
// meet; it is held only while entries move, never while code runs.
struct Set {
    [[no_unique_address]] ShortLock lock;
    Entry newer, older;
};

Set sets[kSets];

Set& set_for(PyObject* key) {
    // Objects of one size class sit at a fixed stride: mix the address bits.
    const std::uint64_t address = reinterpret_cast<std::uintptr_t>(key) >> 4;
    return sets[(address * 0x9E3779B97F4A7C15ull) >> (64 - kSetBits)];
}

}  // namespace

Ref remembered_lower(PyObject* key) noexcept {
    Set& set = set_for(key);
    std::lock_guard<ShortLock> held(set.lock);
    if (set.newer.key == key) return Ref::borrow(set.newer.lowered);
    if (set.older.key != key) return Ref();
    std::swap(set.newer, set.older);
    return Ref::borrow(set.newer.lowered);
}

void remember_lower(PyObject* key, PyObject* lowered) noexcept {
    if (PyUnicode_GET_LENGTH(key) > kLongestKept) return;
    Set& set = set_for(key);
    Entry evicted;
    {
        std::lock_guard<ShortLock> held(set.lock);
        evicted = set.older;
        set.older = set.newer;
        set.newer = Entry{Py_NewRef(key), Py_NewRef(lowered)};
    }
    // Released last, outside the lock, once the memo is consistent again.
    Py_XDECREF(evicted.key);
    Py_XDECREF(evicted.lowered);
}

}  // namespace zoru
