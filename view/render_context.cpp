// The render context's text helpers and the glow-dot marker.
#include "view/render_context.h"

#include "core/catalogue.h"
#include "core/format.h"
#include "view/map_renderer.h"
#include "view/theme.h"

namespace zt::view {

// Turns a view's display settings into format flags and text measures, and paints a marker from
// stacked rounded squares. format_metric feeds the context's two unit settings through
// view_format_flags and hands the result to format_value, while line_height and text_width read
// the context's fonts. The flag function takes bare settings, so it works without a context. It
// only adds bits: a flag already in `flags` stays set even when the matching setting is off.
uint32_t view_format_flags(bool rates_in_bits, bool fahrenheit, uint32_t unit, uint32_t flags, bool binary,
                           bool allow_bits) {
    if (binary) flags |= kFormatBinary;
    // Only rates in bytes per second are shown in bits.
    if (rates_in_bits && allow_bits && unit == uint32_t(MetricUnit::BytesPerSecond)) flags |= kFormatBits;
    if (fahrenheit) flags |= kFormatFahrenheit;
    return flags;
}

std::string RenderContext::format_metric(double value, uint32_t unit, uint32_t flags, bool binary) const {
    return format_value(unit, view_format_flags(rates_in_bits, fahrenheit, unit, flags, binary, true), nullptr,
                        value);
}

float RenderContext::line_height(const TextStyle& style) const {
    return fonts[style.font].line_height_factor() * style.size;
}

float RenderContext::text_width(std::string_view text, const TextStyle& style) const {
    return measure_text(fonts, style, text);
}

void draw_glow_dot(const RenderContext& ctx, const Color& color, float x, float y, float alpha) {
    struct Ring {
        float diameter, alpha;
    };
    static constexpr Ring kHalo[] = {{14.0f, 0.1f}, {9.0f, 0.22f}};
    const Color none;
    // Widest ring first, so the smaller ones blend on top. A corner radius of half the side makes
    // each square a circle: at x = 100 the first ring spans 93 to 107 with radius 7.
    for (const Ring& r : kHalo) {
        const float d = r.diameter;
        ctx.renderer.rect(with_alpha(color, color.a * r.alpha * alpha), none, nullptr, x - d / 2, y - d / 2, d, d,
                          d / 2, 0.0f);
    }
    // The outline fades by the same `alpha` as the fill, so the core vanishes as a whole.
    const Color& panel = ctx.theme.colors[1];
    ctx.renderer.rect(with_alpha(color, color.a * alpha), with_alpha(panel, panel.a * alpha), nullptr, x - 2.5f,
                      y - 2.5f, 5.0f, 5.0f, 2.5f, 1.0f);
}

}  // namespace zt::view
