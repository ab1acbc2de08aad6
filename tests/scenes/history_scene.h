// A scene around a HistoryView3d for the tests and the benchmark: draws
// its series into its rectangle (the whole view unless set) on every
// render, flat too, through the depth pass while tilted. Its update and
// draw can be given extra work.
#pragma once

#include <functional>
#include <vector>

#include "scenes/chart_helpers.h"
#include "scenes/history_view_3d.h"
#include "view/draw_kit.h"
#include "view/render_context.h"
#include "view/scene.h"
#include "view/scene_source.h"

namespace zt::view {

class HistoryScene final : public Scene {
public:
    uint32_t kind() const override { return ZT_SCENE_OVERVIEW; }
    void configure(const zt_scene_options& o) override {
        options = o;
        view.set_active(o.three_d != 0);
    }
    void update(SceneSource& source, double) override {
        if (on_update) on_update(source);
    }
    bool advance(double dt) override { return view.tick(dt); }
    void render(const RenderContext& ctx) override {
        view.set_animated(ctx.motion);
        if (pose) pose(view);
        if (before_draw) before_draw(ctx);
        ChartWindow w = window;
        if (window_from_context) {
            w = chart_time_window(ctx, window_ms(), period_ms);
            w.gap_ms = gap_ms;
        }
        view.draw(ctx, rect.w > 0 ? rect : Rect{0, 0, width, height}, w, series);
        drawn_window = w;
    }
    bool wants_depth() const override { return view.tilted(); }
    bool is_animating() const override { return view.is_animating(); }
    bool has_history() const override { return true; }
    float history_width() const override { return view.plot_width; }
    void items(std::vector<zt_view_item>&) override {}
    void hidden_items(std::vector<zt_view_item>&) override {}
    bool hit_test(float x, float y, zt_view_hit& hit) override { return view.pick(x, y, hit); }
    bool on_pointer(const zt_pointer_event& e) override { return view.on_pointer(e); }
    bool on_key(const zt_key_event& e) override { return view.on_key(e); }
    void resize(float w, float h) override {
        width = w;
        height = h;
    }

    HistoryView3d view;
    std::vector<HistorySeries> series;
    ChartWindow window;
    Rect rect;
    bool window_from_context = false;
    double period_ms = 1000;
    double gap_ms = 0;
    ChartWindow drawn_window;
    std::function<void(SceneSource&)> on_update;
    std::function<void(HistoryView3d&)> pose;
    std::function<void(const RenderContext&)> before_draw;
};

}  // namespace zt::view
