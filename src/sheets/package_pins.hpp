// Lookups into a package's classes and modules that must keep finding what
// they found the first time, so that a whole-sheet read can tell in a few
// pointer comparisons that nobody has patched what it relies on since.
#pragma once

#include "module/ref.hpp"

#include <cstddef>
#include <vector>

namespace zoru {

// A member of one of openpyxl's classes, as a verified release defines it.
struct ReleaseMember {
    const char* name;
    const char* qualname;
};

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
    // release_member for each of `members`, all defined in `module`.
    template <std::size_t N>
    bool release_members(PyObject* type, const char* module, const ReleaseMember (&members)[N]) {
        for (const ReleaseMember& member : members)
            if (!release_member(type, member.name, module, member.qualname)) return false;
        return true;
    }
    // Each of `names` is plain data on the class (such as `_max_row = None`)
    // or absent: nothing a class could turn into a descriptor. Pinned.
    template <std::size_t N>
    bool plain_class_data(PyObject* type, const char* const (&names)[N]) {
        for (const char* name : names) {
            PyObject* found = class_member(type, name);
            if (found && Py_TYPE(found)->tp_descr_get) return false;
        }
        return true;
    }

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
