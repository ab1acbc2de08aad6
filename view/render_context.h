// What a scene draws with during one Scene::render: the view's renderer,
// text, fonts and resolved theme, the logical size and scale, the time to
// draw for, the view's flags, and where chart strips and glow dots go.
//
// The view builds one on its stack for each render; a scene must not keep
// it, nor anything it points to, past that call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "view/color.h"
#include "view/fonts.h"

namespace zt::view {

class MapRenderer;
class MapText;
struct ResolvedTheme;
struct StripRecorder;

// A marker the view draws after the scene, over its text.
struct GlowDot {
    float x = 0.0f;
    float y = 0.0f;
    Color color;
    float opacity = 1.0f;
};

// The format flags a value is shown with: binary prefixes when asked, bits
// for rates in bytes per second when the view shows bits and the caller
// allows them, Fahrenheit when the view shows it.
uint32_t view_format_flags(bool rates_in_bits, bool fahrenheit, uint32_t unit, uint32_t flags, bool binary,
                           bool allow_bits);

struct RenderContext {
    MapRenderer& renderer;
    MapText& text;
    const FontSet& fonts;
    const ResolvedTheme& theme;
    float width = 0.0f;  // logical units: pixels / scale
    float height = 0.0f;
    float scale = 1.0f;  // pixels per logical unit
    // Unix ms the scene draws for: the data time, plus while motion is on
    // min(sample period, data age), so a history scrolls smoothly from one
    // sample to the next and stops at the next sample's time.
    double now_ms = 0.0;
    float text_scale = 1.0f;
    bool rates_in_bits = false;
    bool fahrenheit = false;
    bool map_labels = false;
    bool motion = false;
    // Null: chart strips draw at once; else they are recorded into it.
    StripRecorder* recorder = nullptr;
    // Null: glow dots draw at once; else they are queued for the view.
    std::vector<GlowDot>* glow_dots = nullptr;

    // The text of a value as the view shows it: binary prefixes when asked,
    // bits for rates in bytes per second (unit 2) when the view shows bits,
    // Fahrenheit when the view does.
    std::string format_metric(double value, uint32_t unit, uint32_t flags, bool binary) const;
    // The style's font's line-height factor times its size.
    float line_height(const TextStyle& style) const;
    // Width in logical units of a UTF-8 text.
    float text_width(std::string_view text, const TextStyle& style) const;
};

// One glowing marker, drawn through the renderer's queues at once: three
// circles of diameter 14, 9 and 5 at 0.1, 0.22 and 1 times the colour's
// alpha x alpha, the smallest stroked 1 wide in theme colour 1.
void draw_glow_dot(const RenderContext& ctx, const Color& color, float x, float y, float alpha);

}  // namespace zt::view
