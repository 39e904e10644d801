// For `else if` tests that stand on their own source line:
//   } else if (at_line(call, 73) && isinstance(sheet, ...)) {
#pragma once

#include "module/function.hpp"

namespace zoru {

inline bool at_line(Call& call, int line) {
    call.at(line);
    return true;
}

}  // namespace zoru
