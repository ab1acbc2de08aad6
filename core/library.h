// Process-wide library state set by zt_init: the initialised flag and the
// graphics choice, read lock-free by monitor and view creation.
#pragma once

#include <cstdint>

#include "zenthora.h"

namespace zt {

bool library_initialized() noexcept;
uint32_t init_graphics_choice() noexcept;

// The header's version and interface version (the build's project version
// is checked against them in record_layout.cpp).
inline constexpr uint32_t kVersionMajor = ZT_VERSION_MAJOR;
inline constexpr uint32_t kVersionMinor = ZT_VERSION_MINOR;
inline constexpr uint32_t kVersionPatch = ZT_VERSION_PATCH;
inline constexpr uint32_t kAbiVersion = ZT_ABI_VERSION;

}  // namespace zt
