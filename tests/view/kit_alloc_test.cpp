// Steady chart frames allocate nothing: drawing the series charts and
// recording them again into a cleared recorder reuse what the first
// frames grew.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/counting_new.h"
#include "view/chart_strips.h"
#include "view/draw_kit.h"
#include "view/fonts.h"
#include "view/map_renderer.h"
#include "view/map_text.h"
#include "view/render_context.h"
#include "view/theme.h"

namespace zt::view {
namespace {

TEST(KitAllocations, SteadyChartFramesAllocateNothing) {
    FontSet fonts;
    ASSERT_TRUE(fonts.load());
    MapText text;
    MapRenderer renderer;
    const ResolvedTheme theme = resolve_theme(*builtin_theme(0));
    StripRecorder recorder;
    std::vector<GlowDot> dots;
    std::vector<SeriesSample> a, b, scratch;
    for (int i = 0; i < 2000; ++i) {
        a.push_back({i * 100.0, float(5 + 4 * std::sin(i * 0.1))});
        b.push_back({i * 100.0, float(3 + 2 * std::cos(i * 0.1))});
    }
    std::vector<SeriesSample> sparse(a.begin(), a.begin() + 60);

    auto frame = [&](StripRecorder* rec) {
        renderer.begin_frame(0, 800, 600, 1);
        recorder.clear();
        dots.clear();
        RenderContext ctx{renderer, text, fonts, theme};
        ctx.width = 800;
        ctx.height = 600;
        ctx.recorder = rec;
        ctx.glow_dots = &dots;
        const ChartWindow window{0, 199900, 250};
        draw_series_chart(ctx, 1, Rect{10, 10, 300, 100}, a, window, theme.colors[11], true, 10, 1);
        draw_mirrored_chart(ctx, 2, Rect{10, 120, 300, 100}, a, b, window, theme.colors[13], theme.colors[14],
                            scratch, 10, 6, 1);
        ChartFrame f;
        f.x = 10;
        f.y = 230;
        f.w = 300;
        f.h = 80;
        f.t1 = 5900;
        f.vmax = 10;
        draw_series_band(ctx, 3, f, sparse, false, theme.colors[15], 10, 1.5f);
        draw_hline(ctx, 3, f, theme.colors[3], 270, 1);
        draw_panel(ctx, Rect{0, 0, 320, 320}, true, 12, 1);
        set_screen_projection(ctx, 500, 200);
        draw_arc_dial(ctx, 60, 12, 0.7, 0.9, 1);
    };
    for (int i = 0; i < 3; ++i) {
        frame(nullptr);
        frame(&recorder);
    }
    ASSERT_EQ(recorder.strips.size(), 3u);
    ASSERT_FALSE(renderer.patches.empty());

    g_allocations = 0;
    g_counting = true;
    for (int i = 0; i < 20; ++i) {
        frame(nullptr);
        frame(&recorder);
    }
    g_counting = false;
    EXPECT_EQ(g_allocations.load(), 0);
    EXPECT_EQ(recorder.strips.size(), 3u);
}

}  // namespace
}  // namespace zt::view
