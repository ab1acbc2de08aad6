// Themes and colours.
#include "view/theme.h"

#include <cmath>
#include <cstring>

namespace zt::view {
namespace {

// Constant data, built by the compiler: nothing runs when the library loads.
constexpr zt_theme kBuiltinThemes[kBuiltinThemeCount] = {
    {{
         0xFF0A0D14, 0xFF121826, 0xFF1A2133, 0xFF283247, 0xFFF2F5FA,  //  0-4
         0xFFA6B0C3, 0xFF5B7CFF, 0xFF0A0D14, 0xFFFF6B6B, 0xFFFFC24D,  //  5-9
         0xFF5CE6A4, 0xFF22D3EE, 0xFFC084FC, 0xFFA3E635, 0xFF2DD4BF,  // 10-14
         0xFFFBBF24, 0xFFFB7185, 0xFF5B7CFF, 0xFF5CE6A4, 0xFF22D3EE,  // 15-19
         0xFF7FA8F8, 0xFFC084FC, 0xFFEE5FA8, 0xFFF43F5E, 0xFFC084FC,  // 20-24
         0xFFF472B6, 0xFF2DD4BF, 0xFF60A5FA, 0xFF1A2133,              // 25-28
     },
     1,
     "night",
     "Night"},
    {{
         0xFF000000, 0xFF000000, 0xFF000000, 0xFFFFFFFF, 0xFFFFFFFF,  //  0-4
         0xFFFFFFFF, 0xFFFFFF00, 0xFF000000, 0xFFFF5050, 0xFFFFFF00,  //  5-9
         0xFF00FF00, 0xFF00FFFF, 0xFFFF80FF, 0xFF00FF00, 0xFF80FFFF,  // 10-14
         0xFFFFFF00, 0xFFFF8080, 0xFF8080FF, 0xFF00FF80, 0xFF00FFFF,  // 15-19
         0xFF00FFFF, 0xFFFFFF00, 0xFFFF5050, 0xFFFF5050, 0xFFFF80FF,  // 20-24
         0xFFFFFF00, 0xFF00FF00, 0xFF00FFFF, 0xFF000000,              // 25-28
     },
     1,
     "high-contrast",
     "High contrast"},
};

constexpr char kHighContrastId[] = "high-contrast";
static_assert(sizeof kHighContrastId <= sizeof(zt_theme::id));

// 0 for NaN, else v clamped to 0..1.
constexpr double unit_clamp(double v) noexcept { return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0; }

uint32_t to_byte(float component) noexcept {
    // Exact in double (a float times 255 needs 32 bits), so adding one half
    // and truncating rounds halves away from zero.
    return static_cast<uint32_t>(unit_clamp(component) * 255.0 + 0.5);
}

float lerp(float a, float b, double t) noexcept {
    // In double so that t = 1 lands exactly on b.
    return static_cast<float>(a + (static_cast<double>(b) - a) * t);
}

}  // namespace

const zt_theme* builtin_theme(uint32_t index) noexcept {
    return index < kBuiltinThemeCount ? &kBuiltinThemes[index] : nullptr;
}

const zt_theme* theme_by_id(std::string_view id) noexcept {
    for (const zt_theme& theme : kBuiltinThemes)
        if (id == std::string_view(theme.id)) return &theme;
    return nullptr;
}

ResolvedTheme resolve_theme(const zt_theme& theme) noexcept {
    ResolvedTheme out;
    for (uint32_t i = 0; i < kThemeColors; ++i) out.colors[i] = argb_to_color(theme.colors[i]);
    out.dark = theme.dark != 0 ? 1 : 0;
    // The id with its terminator: 14 bytes, all inside the 24 of the field,
    // whether or not the host terminated it.
    out.high_contrast = std::memcmp(theme.id, kHighContrastId, sizeof kHighContrastId) == 0 ? 1 : 0;
    return out;
}

Color heat_color(const ResolvedTheme& theme, double fraction) noexcept {
    const double f = unit_clamp(fraction);
    const Color* c = theme.colors;
    if (theme.high_contrast != 0) {
        if (f < 1.0 / 3.0) return c[kHeatFirst];
        if (f < 2.0 / 3.0) return c[kHeatFirst + 2];
        return c[kHeatFirst + 4];
    }
    const double scaled = 4.0 * f;
    const uint32_t k = scaled < 3.0 ? static_cast<uint32_t>(scaled) : 3;
    return lerp_color(c[kHeatFirst + k], c[kHeatFirst + k + 1], scaled - k);
}

uint32_t color_to_argb(const Color& c) noexcept {
    return to_byte(c.a) << 24 | to_byte(c.r) << 16 | to_byte(c.g) << 8 | to_byte(c.b);
}

Color argb_to_color(uint32_t v) noexcept {
    return Color{static_cast<float>((v >> 16) & 255) / 255.0f, static_cast<float>((v >> 8) & 255) / 255.0f,
                 static_cast<float>(v & 255) / 255.0f, static_cast<float>(v >> 24) / 255.0f};
}

Color lerp_color(const Color& a, const Color& b, double t) noexcept {
    const double u = unit_clamp(t);
    return Color{lerp(a.r, b.r, u), lerp(a.g, b.g, u), lerp(a.b, b.b, u), lerp(a.a, b.a, u)};
}

}  // namespace zt::view
