// Themes and colours: the two built-in themes, the float form of a theme
// that drawing code reads by colour index, and the small colour helpers all
// drawing shares, the load heat ramp among them.
//
// Colour roles by index: 0 background, 1 panel fill, 2 card fill, 3 border
// and grid lines, 4 primary text, 5 secondary text, 6 accent (hover and
// highlight), 11 to 18 the scenes' accents, 19 to 23 the heat ramp from idle
// to full load, 24 to 28 the memory scene's parts. Every index is part of
// the public palette, read at a fixed index or not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "view/color.h"
#include "zenthora.h"

namespace zt::view {

inline constexpr uint32_t kThemeColors = 29;
inline constexpr uint32_t kBuiltinThemeCount = 2;

// Heat ramp stops: colours 19 (idle) to 23 (full load).
inline constexpr uint32_t kHeatFirst = 19;

struct ResolvedTheme {
    Color colors[kThemeColors] = {};
    uint8_t dark = 1;
    uint8_t high_contrast = 0;
};

// Built-in theme 0 ("night") or 1 ("high-contrast"); null for any other
// index. The table is constant data: pointers into it never dangle.
const zt_theme* builtin_theme(uint32_t index) noexcept;

// The built-in theme whose id has exactly these bytes, or null.
const zt_theme* theme_by_id(std::string_view id) noexcept;

// Float colours of a public theme. High contrast when the id is exactly
// "high-contrast"; reads no byte past the 24 of the id.
ResolvedTheme resolve_theme(const zt_theme& theme) noexcept;

// Colour of a load fraction (clamped to 0..1; NaN counts as 0): a blend
// over the five ramp stops, or in high contrast three flat steps (colour
// 19 below 1/3, 21 below 2/3, else 23).
Color heat_color(const ResolvedTheme& theme, double fraction) noexcept;

// 0xAARRGGBB of a colour: each component clamped to 0..1 (NaN gives 0) and
// rounded to the nearest of 0..255, halves away from zero.
uint32_t color_to_argb(const Color& c) noexcept;

// The colour of 0xAARRGGBB, each component k / 255.
Color argb_to_color(uint32_t argb) noexcept;

// a + (b - a) t for all four components, t clamped to 0..1 (NaN counts as 0).
Color lerp_color(const Color& a, const Color& b, double t) noexcept;

inline Color with_alpha(const Color& c, float alpha) noexcept { return Color{c.r, c.g, c.b, alpha}; }

}  // namespace zt::view
