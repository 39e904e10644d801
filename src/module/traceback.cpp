#include "module/traceback.hpp"

#include <frameobject.h>

#include "module/runtime.hpp"

#include <map>
#include <string>
#include <utility>

namespace zoru {

Ref empty_code(const char* name, int line) {
    return Ref::steal(reinterpret_cast<PyObject*>(PyCode_NewEmpty("rozed", name, line)));
}

namespace {

// Each (name, line) pair needs its own code object: an entry always reports
// its code object's first line. They are kept for the life of the process.
PyCodeObject* cached_code(const char* dotted_name, int line) {
    static std::map<std::pair<std::string, int>, PyCodeObject*> cache;
    auto key = std::make_pair(std::string(dotted_name), line);
    auto found = cache.find(key);
    if (found != cache.end()) return found->second;
    PyCodeObject* code = PyCode_NewEmpty("rozed", dotted_name, line);
    if (code) cache.emplace(std::move(key), code);
    return code;
}

}  // namespace

void add_traceback(const char* dotted_name, int line) noexcept {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyCodeObject* code = nullptr;
    try {
        code = cached_code(dotted_name, line);
    } catch (...) {
        code = nullptr;
    }
    // The entry's frame sees the module's namespace, like a frame of Python code.
    PyObject* globals = module_globals();
    globals = !code ? nullptr : globals ? Py_NewRef(globals) : PyDict_New();
    PyFrameObject* frame = globals ? PyFrame_New(PyThreadState_Get(), code, globals, nullptr) : nullptr;
    Py_XDECREF(globals);
    if (!frame) {
        // Keep the original exception rather than the failure to describe it.
        PyErr_Clear();
        PyErr_Restore(type, value, tb);
        return;
    }
    PyErr_Restore(type, value, tb);
    PyTraceBack_Here(frame);
    Py_DECREF(frame);
}

}  // namespace zoru
