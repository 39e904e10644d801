// Interned attribute names and constant texts. A `Name` is declared where it
// is used (`static const Name split{"split"};`) and interned on first use, so
// comparisons against keyword names and attribute lookups go by identity.
// Threads that first use a name at the same time intern the same text and
// get the same object; the pointer is published atomically.
#pragma once

#include "module/ref.hpp"

#include <atomic>

namespace zoru {

class Name {
public:
    constexpr explicit Name(const char* utf8) : text_(utf8) {}
    Name(const Name&) = delete;
    Name& operator=(const Name&) = delete;

    PyObject* get() const {
        PyObject* known = object_.load(std::memory_order_acquire);
        return known ? known : intern();
    }
    operator PyObject*() const { return get(); }
    const char* c_str() const { return text_; }

private:
    PyObject* intern() const {
        PyObject* made = PyUnicode_InternFromString(text_);
        if (!made) throw_error();
        PyObject* expected = nullptr;
        if (object_.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) return made;
        Py_DECREF(made);  // the same interned text, stored by another thread first
        return expected;
    }
    const char* text_;
    // Interned once and kept for the life of the process.
    mutable std::atomic<PyObject*> object_{nullptr};
};

}  // namespace zoru
