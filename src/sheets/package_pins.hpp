// Lookups into a package's classes and modules that must keep finding what
// they found the first time, so that a whole-sheet read can tell in a few
// pointer comparisons that nobody has patched what it relies on since.
#pragma once

#include "module/ref.hpp"

#include <vector>

namespace zoru {

class Pins {
public:
    Pins() = default;
    ~Pins();
    Pins(const Pins&) = delete;
    Pins& operator=(const Pins&) = delete;

    // `type.<name>` as the class and its bases hold it (borrowed; null when
    // absent), pinned.
    PyObject* class_member(PyObject* type, const char* name);
    // `dict[name]` (borrowed; null when absent), pinned.
    PyObject* dict_item(PyObject* dict, const char* name);
    // The verified member `type.<name>`: pinned, and openpyxl's own code as the
    // installed release ships it (`module`.`qualname`). Null otherwise.
    PyObject* release_member(PyObject* type, const char* name, const char* module, const char* qualname);
    // Pins every global and builtin that the code of `member` (a function, or
    // a property's getter and setter) names. False when one of them is not the
    // package's, the standard library's or the interpreter's own.
    bool names_used_by(PyObject* member);

    // Every pinned lookup still finds the same object.
    bool unchanged() const;

private:
    struct Pin {
        PyObject* holder;  // a class, or a dict
        PyObject* name;
        PyObject* value;   // null: absent
        bool in_class;
    };
    void pin(PyObject* holder, PyObject* name, PyObject* value, bool in_class);
    // References kept for the life of the process.
    std::vector<Pin> pins_;
};

}  // namespace zoru
