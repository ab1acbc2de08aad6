// Process-wide library state set by zt_init: the initialised flag and the
// graphics choice, read lock-free by monitor and view creation.
#pragma once

#include <cstdint>

namespace zt {

bool library_initialized() noexcept;
uint32_t init_graphics_choice() noexcept;

// Version 0.1.0 and interface version 1.
inline constexpr uint32_t kVersionMajor = 0;
inline constexpr uint32_t kVersionMinor = 1;
inline constexpr uint32_t kVersionPatch = 0;
inline constexpr uint32_t kAbiVersion = 1;

}  // namespace zt
