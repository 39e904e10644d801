// Interned attribute names and constant texts. A `Name` is declared where it
// is used (`static const Name split{"split"};`) and interned on first use, so
// comparisons against keyword names and attribute lookups go by identity.
#pragma once

#include "module/ref.hpp"

namespace zoru {

class Name {
public:
    constexpr explicit Name(const char* utf8) : text_(utf8) {}
    Name(const Name&) = delete;
    Name& operator=(const Name&) = delete;

    PyObject* get() const {
        if (!object_) {
            object_ = PyUnicode_InternFromString(text_);
            if (!object_) throw_error();
        }
        return object_;
    }
    operator PyObject*() const { return get(); }
    const char* c_str() const { return text_; }

private:
    const char* text_;
    // Interned once and kept for the life of the process.
    mutable PyObject* object_ = nullptr;
};

}  // namespace zoru
