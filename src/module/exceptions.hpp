// The pending exception as one object: taken off the thread, set aside, and
// made pending again.
#pragma once

#include "module/ref.hpp"

namespace zoru {

// Takes the pending exception off the thread as one object whose
// `__traceback__` holds the entries gathered so far (a null Ref if none).
Ref take_exception();

// Makes `exception` (from take_exception) pending again; a null Ref does nothing.
void restore_exception(Ref exception) noexcept;

// Sets the pending exception aside for the life of the object: whatever is
// raised and not handled meanwhile is discarded, and the exception set aside
// is pending again at the end.
class ExceptionSetAside {
public:
    ExceptionSetAside() : saved_(take_exception()) {}
    ExceptionSetAside(const ExceptionSetAside&) = delete;
    ExceptionSetAside& operator=(const ExceptionSetAside&) = delete;
    ~ExceptionSetAside() {
        if (!may_use_python()) return;
        PyErr_Clear();
        restore_exception(std::move(saved_));
    }

private:
    Ref saved_;
};

// Calls `file.close()` where no exception can be raised (a destructor, the
// end of a read): an error is reported as unraisable. Then drops `file`.
void close_reporting_errors(Ref& file) noexcept;

}  // namespace zoru
