// The defaults of the view records: what a new view's options and a new
// scene's options hold before the host sets any.
#pragma once

#include "zenthora.h"

namespace zt::view {

// Text at scale 1, rates in bits, Celsius, motion as the system allows,
// value labels on the 3-D map.
inline constexpr zt_view_options kDefaultViewOptions{sizeof(zt_view_options), 1.0f, 1, 0, -1, 0, 1};

// Flat, a 60 s window; the reserved fields keep -1, -1, 0.
inline constexpr zt_scene_options kDefaultSceneOptions{sizeof(zt_scene_options), 0, 60, -1, -1, 0};

}  // namespace zt::view
