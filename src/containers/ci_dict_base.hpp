// The methods of `super(CIDict, self)`, with `CIDict` read from the module
// namespace now. When the class after it in type(self).__mro__ is dict, the
// super lookup can only find dict's own methods, so they are run directly.
#pragma once

#include "module/ref.hpp"

namespace zoru {

// dict's own method descriptor of that name, e.g. dict.pop (borrowed; static
// types keep theirs for the process).
PyObject* dict_method(PyObject* name);

class DictBase {
public:
    // Resolves `super(CIDict, self).<method>`, raising what super() raises.
    DictBase(PyObject* self, PyObject* method);

    Ref getitem(PyObject* key) const;
    void setitem(PyObject* key, PyObject* value) const;
    void delitem(PyObject* key) const;
    Ref contains(PyObject* key) const;
    Ref setdefault(PyObject* key, PyObject* value) const;
    Ref pop(PyObject* key) const;
    void init() const;

private:
    PyObject* self_;
    Ref bound_;  // the bound method when it is not dict's own
};

}  // namespace zoru
