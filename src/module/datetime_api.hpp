// The datetime module's C API, imported once when the module executes.
#pragma once

#include "module/ref.hpp"

#include <datetime.h>

namespace zoru {

// Imports the API; called by module execution before any body can run.
void import_datetime_api();

// The imported API (valid once the module has executed).
const PyDateTime_CAPI& datetime_api() noexcept;

}  // namespace zoru
