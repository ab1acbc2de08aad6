// The wall clock as the library stamps it: Unix milliseconds, truncated.
#pragma once

#include <cstdint>

#include "core/platform/platform.h"

namespace zt {

inline int64_t wall_clock_ms() noexcept { return platform::wall_clock_ms(); }

}  // namespace zt
