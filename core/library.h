// Process-wide library state set by zt_init: the initialised flag and the
// graphics choice, read lock-free by monitor and view creation.
#pragma once

#include <cstdint>

#include "zenthora.h"
#include "zenthora_version.h"

namespace zt {

bool library_initialized() noexcept;
uint32_t init_graphics_choice() noexcept;

// The library version comes from the build (project() in CMakeLists.txt,
// checked against the header's in library.cpp); the interface version is
// the header's.
inline constexpr uint32_t kVersionMajor = ZT_PROJECT_VERSION_MAJOR;
inline constexpr uint32_t kVersionMinor = ZT_PROJECT_VERSION_MINOR;
inline constexpr uint32_t kVersionPatch = ZT_PROJECT_VERSION_PATCH;
inline constexpr uint32_t kAbiVersion = ZT_ABI_VERSION;

}  // namespace zt
