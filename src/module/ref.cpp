/*
 * Builds one vectorcall from positional values followed by keyword values, with the keyword names
 * gathered into a tuple, so no keyword dict is made.
 */
#include "module/ref.hpp"

#include <vector>

namespace zoru {

Ref call_with_keywords(PyObject* callable, std::initializer_list<PyObject*> positional,
                       std::initializer_list<std::pair<PyObject*, PyObject*>> keywords) {
    std::vector<PyObject*> argv;
    argv.reserve(1 + positional.size() + keywords.size());
    // Slot 0 stays empty so that PY_VECTORCALL_ARGUMENTS_OFFSET lets the callee use it.
    argv.push_back(nullptr);
    argv.insert(argv.end(), positional.begin(), positional.end());
    Ref kwnames = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(keywords.size())));
    Py_ssize_t index = 0;
    for (const auto& [name, value] : keywords) {
        // PyTuple_SET_ITEM steals a reference, so each name gets its own; values stay borrowed.
        Py_INCREF(name);
        PyTuple_SET_ITEM(kwnames.get(), index++, name);
        argv.push_back(value);
    }
    return Ref::steal(PyObject_Vectorcall(callable, argv.data() + 1,
                                          positional.size() | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                          kwnames.get()));
}

}  // namespace zoru
