// The processor scene: headline figures across the top, the core city on
// the left, and on the right the load chart, the clusters and the busiest
// processes. update pulls the processor metrics and processes, render lays
// everything out afresh and keeps the rectangles that hit tests and items
// read until the next render.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scenes/chart_helpers.h"
#include "scenes/core_city.h"
#include "scenes/scene_helpers.h"
#include "view/color.h"
#include "view/rect.h"
#include "view/scene.h"
#include "view/series_sample.h"

namespace zt::view {

// One headline figure.
struct StatRow {
    std::string label;
    std::string value;  // emptied when the row did not fit
    std::string sub;
    std::string key;
    Color colour;
    uint8_t swatch = 0;
    Rect rect;  // all 0 when the row did not fit
};

struct ProcessRow {
    uint32_t pid = 0;
    std::string name;
    double cpu = 0.0;  // processor seconds per second
    Rect rect;         // as last drawn; 0 when not shown
};

class CpuScene final : public Scene {
public:
    CpuScene();

    uint32_t kind() const override { return ZT_SCENE_CPU; }
    void configure(const zt_scene_options& options) override;
    void update(SceneSource& source, double animation_s) override;
    bool advance(double dt) override;
    void render(const RenderContext& ctx) override;
    bool wants_depth() const override;
    bool is_animating() const override;
    bool has_history() const override { return load_history.size() > 1; }
    float history_width() const override { return plot_width > 1.0f ? plot_width : 1.0f; }
    void items(std::vector<zt_view_item>& out) override { collect_items(out, false); }
    void hidden_items(std::vector<zt_view_item>& out) override { collect_items(out, true); }
    bool hit_test(float x, float y, zt_view_hit& hit) override;
    bool on_pointer(const zt_pointer_event& event) override;
    bool on_key(const zt_key_event& event) override;
    void resize(float w, float h) override;

    // Rebuilds and places the headline figures; the strip's height.
    float build_stat_rows(const RenderContext& ctx);
    // The catalogue id of one of the five total keys, else -1.
    int32_t metric_index_for_key(std::string_view key) const;
    // "P3" for "P-core 3", "E10" for "E-core 10", else "C" + digits.
    static std::string short_core_label(std::string_view label, std::string_view digits);
    void collect_items(std::vector<zt_view_item>& out, bool hidden);

    CoreCity stage;
    float plot_width = 1.0f;
    uint8_t has_rendered = 0;
    uint8_t motion = 1;
    uint8_t has_monitor = 0;
    Tween load;
    Tween load_user;
    Tween load_system;
    uint8_t has_load = 0;
    uint8_t has_user = 0;
    uint8_t has_system = 0;
    uint8_t has_load_avg = 0;
    double load_avg = 0.0;
    int32_t core_count = 0;
    Tween cluster_load[2];
    uint8_t cluster_valid[2] = {0, 0};
    uint32_t cluster_cores[2] = {0, 0};
    int32_t cluster_id[2] = {-1, -1};
    int32_t load_id = -1;
    int32_t user_id = -1;
    int32_t system_id = -1;
    int32_t load_avg_id = -1;
    int32_t cores_id = -1;
    std::vector<SeriesSample> load_history;
    std::vector<SeriesSample> system_history;
    double period_ms = 1000.0;
    std::vector<ProcessRow> processes;
    std::vector<StatRow> stat_rows;
    Rect city_box;
    Rect city_view;
    Rect chart_rect;
    Rect clusters_rect;
    Rect processes_rect;
    Rect cluster_row_rect[2];
    uint8_t processes_restricted = 0;

private:
    void draw_panel(const RenderContext& ctx, const Rect& r) const;
    void draw_stat_rows(const RenderContext& ctx) const;
    void draw_header(const RenderContext& ctx) const;
    void draw_load_chart(const RenderContext& ctx);
    void draw_clusters(const RenderContext& ctx);
    void draw_processes(const RenderContext& ctx, int32_t rows);

    // The range of the last update's history reads, for the chart's gaps.
    HistoryQuery query_;
    std::vector<CoreReading> scratch_readings_;
    // Texts kept between frames to spare the frame its allocations.
    int32_t titled_window_ = -1;
    std::string chart_title_;
    std::string axis_start_;
    std::string label_scratch_;
    std::string fit_scratch_;
};

}  // namespace zt::view
