// Steady Mini frames allocate nothing: once a frame has laid the scene out
// and filled its text cache, redrawing the same data reuses every buffer.
#include <gtest/gtest.h>

#include <vector>

#include "core/counting_new.h"
#include "core/monitor.h"
#include "scenes/mini.h"
#include "view/fonts.h"
#include "view/map_renderer.h"
#include "view/map_text.h"
#include "view/render_context.h"
#include "view/scene_source.h"
#include "view/theme.h"

namespace zt::view {
namespace {

TEST(MiniAllocations, SteadyFramesAllocateNothing) {
    MonitorConfig c;
    c.backend = ZT_BACKEND_FAKE;
    c.trace_speed = 0.0;
    c.processes_enabled = true;
    c.seed = 7;
    Monitor monitor(std::move(c));
    zt_monitor_status st{};
    for (int i = 0; i < 90; ++i) ASSERT_GE(monitor.poll(st), 0);

    FontSet fonts;
    ASSERT_TRUE(fonts.load());
    MapText text;
    MapRenderer renderer;
    renderer.gpu_on = false;
    const ResolvedTheme theme = resolve_theme(*builtin_theme(0));
    std::vector<GlowDot> dots;
    Mini mini;
    mini.configure(kDefaultSceneOptions);
    mini.resize(400, 400);
    SceneSource source(&monitor);
    mini.update(source, 0.0);

    auto frame = [&] {
        renderer.begin_frame(0, 400, 400, 1);
        dots.clear();
        RenderContext ctx{renderer, text, fonts, theme, 400, 400, 1, double(st.t_ms)};
        ctx.glow_dots = &dots;
        mini.advance(0.0);
        mini.render(ctx);
        renderer.flush(nullptr);
    };
    for (int i = 0; i < 3; ++i) frame();
    ASSERT_TRUE(mini.rows_shown);
    ASSERT_TRUE(mini.processes_shown);

    g_allocations = 0;
    g_counting = true;
    for (int i = 0; i < 20; ++i) frame();
    g_counting = false;
    EXPECT_EQ(g_allocations.load(), 0);
}

}  // namespace
}  // namespace zt::view
