#include "module/datetime_api.hpp"

namespace zoru {
namespace {

// Set once at module execution and never released: the capsule's module
// lives as long as the interpreter.
PyDateTime_CAPI* imported_api = nullptr;

}  // namespace

void import_datetime_api() {
    if (imported_api) return;
    imported_api = static_cast<PyDateTime_CAPI*>(PyCapsule_Import(PyDateTime_CAPSULE_NAME, 0));
    if (!imported_api) throw_error();
}

const PyDateTime_CAPI& datetime_api() noexcept { return *imported_api; }

}  // namespace zoru
