#include "module/datetime_api.hpp"

#include <atomic>

namespace zoru {
namespace {

// Set once at module execution and never released: the capsule's module
// lives as long as the interpreter. Published atomically for the threads
// that read it later.
std::atomic<PyDateTime_CAPI*> imported_api{nullptr};

}  // namespace

void import_datetime_api() {
    if (imported_api.load(std::memory_order_acquire)) return;
    auto* api = static_cast<PyDateTime_CAPI*>(PyCapsule_Import(PyDateTime_CAPSULE_NAME, 0));
    if (!api) throw_error();
    imported_api.store(api, std::memory_order_release);
}

const PyDateTime_CAPI& datetime_api() noexcept { return *imported_api.load(std::memory_order_acquire); }

}  // namespace zoru
