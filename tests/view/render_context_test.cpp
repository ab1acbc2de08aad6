// The render context's helpers and the glow-dot marker, without drawing.
#include "view/render_context.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "core/format.h"
#include "view/map_renderer.h"
#include "view/map_text.h"
#include "view/theme.h"

namespace zt::view {
namespace {

// Runs the context's helpers against real fonts, a real renderer and the first built-in theme, all
// owned by the fixture. A context refers to the fixture's renderer, so what draw_glow_dot queues
// through it can be read from the renderer's rectangle batch without submitting anything to the
// graphics layer.
class RenderContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Fatal, so no test body runs without fonts to measure with.
        ASSERT_TRUE(fonts.load());
        theme = resolve_theme(*builtin_theme(0));
        renderer.begin_frame(0, 64, 48, 1);
    }
    // A new context per call, so unit flags set on one do not carry over to the next.
    RenderContext context() { return RenderContext{renderer, text, fonts, theme, 64, 48, 1}; }

    FontSet fonts;
    MapText text;
    MapRenderer renderer;
    ResolvedTheme theme;
};

TEST_F(RenderContextTest, FormatMetricAddsTheViewsUnitFlags) {
    // The wanted flags are those passed in plus those the view adds. The fifth row shows it:
    // compact goes in, compact and binary come out.
    struct Case {
        bool bits, fahrenheit, binary;
        uint32_t unit, flags, want_flags;
    } cases[] = {
        {false, false, false, 2, 0, 0},
        {true, false, false, 2, 0, kFormatBits},
        {true, false, false, 1, 0, 0},  // bits only for rates
        {false, true, false, 4, 0, kFormatFahrenheit},
        {false, false, true, 1, kFormatCompact, kFormatCompact | kFormatBinary},
        {true, true, true, 2, 0, kFormatBits | kFormatFahrenheit | kFormatBinary},
    };
    for (const Case& k : cases) {
        RenderContext ctx = context();
        ctx.rates_in_bits = k.bits;
        ctx.fahrenheit = k.fahrenheit;
        for (const double v : {1536.0, 21.5}) {
            EXPECT_EQ(ctx.format_metric(v, k.unit, k.flags, k.binary), format_value(k.unit, k.want_flags, nullptr, v))
                << k.unit << " " << k.want_flags << " " << v;
        }
    }
    // The flags do make a difference for these values.
    RenderContext ctx = context();
    // 1536 is 1.5 x 1024 but 1.536 x 1000, so the two bases must print it differently. Without
    // this the table could pass with a formatter that ignores its flags.
    EXPECT_NE(ctx.format_metric(1536, 1, 0, true), ctx.format_metric(1536, 1, 0, false));
}

TEST_F(RenderContextTest, TextMeasuresThroughTheFonts) {
    const RenderContext ctx = context();
    const TextStyle style{2, 13, 0.5f};
    // The style's first two values pick font 2 and size 13; the line height is the font's factor
    // times the size.
    EXPECT_FLOAT_EQ(ctx.line_height(style), fonts[2].line_height_factor() * 13);
    EXPECT_FLOAT_EQ(ctx.text_width("CPU 42 %", style), measure_text(fonts, style, "CPU 42 %"));
    EXPECT_GT(ctx.text_width("CPU 42 %", style), 0.0f);
    EXPECT_EQ(ctx.text_width("", style), 0.0f);
}

TEST_F(RenderContextTest, GlowDotIsThreeCentredCircles) {
    const RenderContext ctx = context();
    const Color c{0.2f, 0.4f, 0.6f, 0.5f};
    draw_glow_dot(ctx, c, 30, 20, 0.8f);
    const auto& rects = renderer.rect_batch();
    ASSERT_EQ(rects.size(), 3u);
    const float diameters[] = {14, 9, 5};
    // Colour alpha times circle strength times the opacity argument: 0.04, 0.088 and 0.4, from the
    // widest circle to the core.
    const float alphas[] = {0.5f * 0.1f * 0.8f, 0.5f * 0.22f * 0.8f, 0.5f * 0.8f};
    for (int i = 0; i < 3; ++i) {
        const RectInstance& r = rects[size_t(i)];
        const float d = diameters[i];
        // The rectangle starts half a diameter before the centre: for 14 that is x 23 and y 13.
        EXPECT_FLOAT_EQ(r.rect[0], 30 - d / 2) << i;
        EXPECT_FLOAT_EQ(r.rect[1], 20 - d / 2) << i;
        EXPECT_FLOAT_EQ(r.rect[2], d) << i;
        EXPECT_FLOAT_EQ(r.rect[3], d) << i;
        EXPECT_FLOAT_EQ(r.shape[0], d / 2) << i;  // a circle
        EXPECT_FLOAT_EQ(r.fill.r, c.r) << i;
        EXPECT_FLOAT_EQ(r.fill.a, alphas[i]) << i;
        EXPECT_EQ(r.clip[0], -1e9f) << i;  // no clip
    }
    // Only the core has a stroke: 1 wide in the panel colour.
    EXPECT_EQ(rects[0].shape[1], 0.0f);
    EXPECT_EQ(rects[2].shape[1], 1.0f);
    EXPECT_FLOAT_EQ(rects[2].stroke.r, theme.colors[1].r);
    EXPECT_FLOAT_EQ(rects[2].stroke.a, theme.colors[1].a * 0.8f);
}

}  // namespace
}  // namespace zt::view
