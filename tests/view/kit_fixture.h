// Helpers of the drawing kit and chart strip tests: a render context on a
// renderer without graphics (for what is queued and recorded), and the
// canvas fixture painting through a KitScene (for pixels).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "view/chart_strips.h"
#include "view/draw_kit.h"
#include "view/fonts.h"
#include "view/map_renderer.h"
#include "view/map_text.h"
#include "view/render_context.h"
#include "view/theme.h"
#include "kit_scene.h"

namespace zt::test {

// A context whose renderer queues and captures but never draws. Text is
// measured with the embedded fonts; nothing of it is queued.
struct KitRig {
    view::FontSet fonts;
    view::MapText text;
    view::MapRenderer renderer;
    view::ResolvedTheme theme = view::resolve_theme(*view::builtin_theme(0));
    view::ShapeCapture capture;

    KitRig(float width = 400, float height = 300, float scale = 1) : width(width), height(height), scale(scale) {
        EXPECT_TRUE(fonts.load());
        renderer.begin_frame(0, width, height, scale);
        renderer.capture = &capture;
    }

    view::RenderContext context(view::StripRecorder* recorder = nullptr,
                                std::vector<view::GlowDot>* dots = nullptr) {
        view::RenderContext ctx{renderer, text, fonts, theme};
        ctx.width = width;
        ctx.height = height;
        ctx.scale = scale;
        ctx.recorder = recorder;
        ctx.glow_dots = dots;
        return ctx;
    }

    // What the renderer has queued since the last call, as numbers.
    view::ShapeCapture take() {
        capture = {};
        renderer.capture_shapes();
        renderer.begin_frame(0, width, height, scale);
        view::ShapeCapture out = capture;
        capture = {};
        return out;
    }

    float width, height, scale;
};

}  // namespace zt::test

namespace zt::test {

// Red, green and blue of a colour as bytes.
inline std::array<int, 3> rgb_of(const view::Color& c) {
    const uint32_t argb = view::color_to_argb(c);
    return {int((argb >> 16) & 255), int((argb >> 8) & 255), int(argb & 255)};
}

// a x (1 - k) + b x k, as bytes.
inline std::array<int, 3> mix_of(const view::Color& a, const view::Color& b, float k) {
    return rgb_of(view::lerp_color(a, b, k));
}

}  // namespace zt::test

#include "canvas_fixture.h"

namespace zt::test {

// Drawing through the real canvas: one picture per case.
class KitPixels : public CanvasFixture {
protected:
    Picture paint(const std::string& name, uint32_t w, uint32_t h,
                  std::function<void(const view::RenderContext&)> fn, uint32_t theme = 0, float scale = 1) {
        set_theme(theme);
        set_size(w, h, scale);
        show(std::make_unique<KitScene>(std::move(fn)));
        return draw(name);
    }

    static void expect_rgb(const Picture& p, uint32_t x, uint32_t y, std::array<int, 3> want, int tolerance = 1) {
        const auto got = p.rgba(x, y);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(got[i], want[i], tolerance)
                << "at (" << x << ", " << y << ") channel " << i << ": got " << got[0] << "," << got[1] << ","
                << got[2] << " want " << want[0] << "," << want[1] << "," << want[2];
        }
    }
};

}  // namespace zt::test
