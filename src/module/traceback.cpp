#include "module/traceback.hpp"

#include <frameobject.h>

#include "module/exceptions.hpp"
#include "module/runtime.hpp"
#include "module/shared_access.hpp"

#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace zoru {

Ref empty_code(const char* name, int line) {
    return Ref::steal(reinterpret_cast<PyObject*>(PyCode_NewEmpty("rozed", name, line)));
}

namespace {

// Each (name, line) pair needs its own code object: an entry always reports
// its code object's first line. They are kept for the life of the process.
// The lock covers the map alone; the code object is made outside it, and a
// thread that finds one stored meanwhile releases its own.
PyCodeObject* cached_code(const char* dotted_name, int line) {
    static std::map<std::pair<std::string, int>, PyCodeObject*> cache;
    static ShortLock cache_lock;
    auto key = std::make_pair(std::string(dotted_name), line);
    {
        std::lock_guard<ShortLock> held(cache_lock);
        auto found = cache.find(key);
        if (found != cache.end()) return found->second;
    }
    Ref made = Ref::steal_or_null(reinterpret_cast<PyObject*>(PyCode_NewEmpty("rozed", dotted_name, line)));
    if (!made) return nullptr;
    PyCodeObject* code = reinterpret_cast<PyCodeObject*>(made.get());
    PyCodeObject* kept;
    {
        std::lock_guard<ShortLock> held(cache_lock);
        kept = cache.emplace(std::move(key), code).first->second;
    }
    if (kept == code) made.release();  // the cache's reference now
    return kept;
}

// A frame for the entry, seeing the module's namespace like a frame of Python
// code; null (with an exception set) when it cannot be made.
PyFrameObject* entry_frame(const char* dotted_name, int line) {
    PyCodeObject* code = nullptr;
    try {
        code = cached_code(dotted_name, line);
    } catch (const std::exception&) {
        PyErr_NoMemory();
        return nullptr;
    }
    if (!code) return nullptr;
    PyObject* globals = module_globals();
    globals = globals ? Py_NewRef(globals) : PyDict_New();
    if (!globals) return nullptr;
    PyFrameObject* frame = PyFrame_New(PyThreadState_Get(), code, globals, nullptr);
    Py_DECREF(globals);
    return frame;
}

}  // namespace

void add_traceback(const FunctionSpec& function, int line) {
    add_traceback((std::string("zoru_doziv.") + function.qualname).c_str(), line);
}

void add_traceback(const char* dotted_name, int line) {
    PyFrameObject* frame;
    {
        // The frame is made with no exception pending; if it cannot be made,
        // the original exception is kept rather than the failure to describe it.
        ExceptionSetAside pending;
        frame = entry_frame(dotted_name, line);
    }
    if (!frame) return;
    PyTraceBack_Here(frame);
    Py_DECREF(frame);
}

}  // namespace zoru
