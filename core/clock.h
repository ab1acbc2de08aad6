// The wall clock as the library stamps it: Unix milliseconds, truncated.
#pragma once

#include <time.h>

#include <cstdint>

namespace zt {

inline int64_t wall_clock_ms() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace zt
