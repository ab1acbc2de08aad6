// Steady chart frames allocate nothing: drawing the series charts, their
// labels through the fonts' real text, and recording them again into a
// cleared recorder reuse what the first frames grew.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "canvas_fixture.h"
#include "core/counting_new.h"
#include "view/chart_strips.h"
#include "view/draw_kit.h"
#include "view/render_context.h"

namespace zt::view {
namespace {

// Guards the rule that drawing charts stops allocating once its buffers have grown. The test draws
// one picture over and over, by turns directly and into a recorder, through the canvas renderer
// and text that the fixture keeps between frames. A few rounds warm everything up, then the
// allocations of further rounds are counted and must be zero.
class KitAllocations : public test::CanvasFixture {};

TEST_F(KitAllocations, SteadyChartFramesAllocateNothing) {
    set_size(800, 600, 1.0f);
    const ResolvedTheme& theme = canvas.theme;
    StripRecorder recorder;
    std::vector<GlowDot> dots;
    // Kept outside the frame, like the recorder and the dots, so that the memory grown in one
    // frame is there for the next.
    std::vector<SeriesSample> a, b, scratch;
    for (int i = 0; i < 2000; ++i) {
        a.push_back({i * 100.0, float(5 + 4 * std::sin(i * 0.1))});
        b.push_back({i * 100.0, float(3 + 2 * std::cos(i * 0.1))});
    }
    // Samples lie 100 apart, so 60 of them end at 59 * 100 = 5900, the end time given to the
    // band's frame below.
    std::vector<SeriesSample> sparse(a.begin(), a.begin() + 60);

    size_t patches = 0;  // queued before the flush sends them
    auto frame = [&](StripRecorder* rec) {
        gfx::setViewFrameBuffer(main_id(), main_frame_buffer());
        gfx::setViewRect(main_id(), 0, 0, 800, 600, 0.0f, 1.0f);
        gfx::setViewClear(main_id(), gfx::kClearColor, canvas.clear_rgba(), 1.0f, 0);
        canvas.renderer.begin_frame(main_id(), 800, 600, 1);
        canvas.text.begin_frame(1);
        recorder.clear();
        // Clearing a vector keeps its capacity, so filling it again with as many dots needs no new
        // memory.
        dots.clear();
        RenderContext ctx{canvas.renderer, canvas.text, canvas.fonts, theme};
        ctx.width = 800;
        ctx.height = 600;
        ctx.recorder = rec;
        ctx.glow_dots = &dots;
        draw_panel(ctx, Rect{0, 0, 320, 320}, true, 12, 1);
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
        const SceneMetrics m = scene_metrics(ctx);
        const TextClip clip{0, 0, 800, 600};
        draw_label(ctx, m.body, "Read", theme.colors[13], theme.colors[4], clip, 10, 330, 1);
        draw_text_right(ctx, m.caption, "12.5 MB/s", theme.colors[4], clip, 310, 350);
        draw_text_alpha(ctx, m, "Last minute", clip, 10, 370, 1);
        set_screen_projection(ctx, 500, 200);
        draw_arc_dial(ctx, 60, 12, 0.7, 0.9, 1);
        // Taken before the flush, which empties the queue. Afterwards it couldn't show that
        // anything was drawn.
        patches = canvas.renderer.patches.size();
        canvas.renderer.flush(&canvas.text);
    };
    // Warm-up in both modes, since recording grows buffers that direct drawing doesn't use. Glyphs
    // are rasterised here as well.
    for (int i = 0; i < 3; ++i) {
        frame(nullptr);
        frame(&recorder);
        read_back();
    }
    // The charts and the band use ids 1 to 3, and the line shares id 3. Together with the two
    // checks below this proves that real work was done, as a frame that drew nothing would pass
    // the allocation check too.
    ASSERT_EQ(recorder.strips.size(), 3u);
    ASSERT_GT(patches, 0u);
    const uint64_t glyphs = canvas.text.glyphs_rasterised();
    ASSERT_GT(glyphs, 0u);

    long counted = 0;
    for (int i = 0; i < 20; ++i) {
        // Only the two frames are counted. Reading back stays outside, because its own allocations
        // say nothing about drawing.
        counted += allocations_during([&] {
            frame(nullptr);
            frame(&recorder);
        });
        read_back(i == 19 ? "kit-alloc-charts" : "");
    }
    EXPECT_EQ(counted, 0);
    EXPECT_EQ(recorder.strips.size(), 3u);
    // An unchanged count means that the labels came entirely from glyphs rasterised during the
    // warm-up.
    EXPECT_EQ(canvas.text.glyphs_rasterised(), glyphs);
}

}  // namespace
}  // namespace zt::view
