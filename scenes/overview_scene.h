// Overview: the scene every new view starts on. A history panel of five
// lanes (CPU, GPU, Memory, Disk, Network) across the top, flat or through
// the HistoryView3d stage while the view is tilted, and below it a grid of
// up to six tiles with their own dials, bars, charts and meters. A lane or
// tile whose metric the catalogue lacks fades out and gives its room away.
//
// update pulls the data once per monitor frame; render lays out when asked
// and draws; hit_test, items and on_pointer read what the last render and
// update left. View thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scenes/chart_helpers.h"
#include "scenes/core_cell.h"
#include "scenes/history_view_3d.h"
#include "view/draw_kit.h"
#include "view/fonts.h"
#include "view/map_text.h"
#include "view/rect.h"
#include "view/scene.h"
#include "view/series_sample.h"

namespace zt {
class Catalogue;
}

namespace zt::view {

struct OverviewLane {
    AnimatedBox box = cleared_box();
    const char* label = "";
    int32_t accent = 0;  // colour 11 + accent
    int32_t metric_id = -1;
    uint32_t unit = 0;  // MetricUnit of value
    uint8_t binary = 0;
    uint8_t allow_bits = 0;
    std::vector<SeriesSample> history;
    double value = 0.0;
    AnimatedValue scale = cleared_value();  // value at the top of the lane's chart

    OverviewLane(const char* label, int32_t accent, uint32_t unit, uint8_t binary, uint8_t allow_bits);
};

struct OverviewTile {
    AnimatedBox box = cleared_box();
    const char* label = "";
    int32_t metric_id = -1;

    explicit OverviewTile(const char* label);
};

// The inner layout of one tile.
struct TileMetrics {
    float pad = 12.0f;
    float left = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float value_y = 0.0f;
    float footer_y = 0.0f;
    TextStyle value_style{0, 14.0f, 0.0f};
    float value_line = 0.0f;
    Rect visual;  // zeros in the one-line form
    float dial_x = 0.0f;
    float dial_y = 0.0f;
    float dial_radius = 0.0f;  // 0: no dial
    float dial_width = 0.0f;
    uint8_t compact = 0;
    uint8_t footer_fits = 1;
};

// What choose_tile_grid settles on.
struct TileGrid {
    int32_t cols = 1;
    int32_t rows = 1;
};

class Overview final : public Scene {
public:
    static constexpr int kLanes = 5;
    static constexpr int kTiles = 6;

    Overview();

    uint32_t kind() const override { return ZT_SCENE_OVERVIEW; }
    void configure(const zt_scene_options& options) override;
    void update(SceneSource& source, double animation_s) override;
    bool advance(double dt) override;
    void render(const RenderContext& ctx) override;
    bool wants_depth() const override;
    bool is_animating() const override;
    bool has_history() const override { return true; }
    float history_width() const override;
    void items(std::vector<zt_view_item>& out) override;
    void hidden_items(std::vector<zt_view_item>& out) override { items(out); }
    bool hit_test(float x, float y, zt_view_hit& hit) override;
    bool on_pointer(const zt_pointer_event& event) override;
    bool on_key(const zt_key_event& event) override;
    void resize(float width, float height) override;

    // Shows or hides a lane's or tile's box; marks the layout dirty when
    // that changes anything.
    void set_row_visible(AnimatedBox& box, bool visible, double fade);

    void layout(const RenderContext& ctx);
    // How well c columns of n tiles fit W x H; lower is better.
    static double tile_grid_score(int32_t n, int32_t c, float width, float gap, float min_w, float min_h,
                                  float height);
    // The cell height of the best grid of n tiles; `grid` gets its shape.
    static float choose_tile_grid(int32_t n, float width, float gap, float min_w, float min_h, float height,
                                  TileGrid& grid);
    TileMetrics tile_metrics(const RenderContext& ctx, int32_t index, const Rect& rect) const;

    void draw_grid_lines(const RenderContext& ctx);
    void draw_history(const RenderContext& ctx, const ChartWindow& window);
    void draw_tile(const RenderContext& ctx, int32_t index, const ChartWindow& window);
    void draw_core_grid(const RenderContext& ctx, float alpha, const TileMetrics& m, const TextClip& clip);
    void draw_memory_bar(const RenderContext& ctx, float alpha, const TileMetrics& m, const TextClip& clip,
                         const ChartWindow& window);
    void draw_tile_meter(const RenderContext& ctx, float alpha, const TileMetrics& m, const TextClip& clip);
    std::string row_value(int32_t index) const;
    std::string row_text(int32_t index) const;
    static std::string window_label(int32_t seconds);

    HistoryView3d stage;
    double stamp_ms = 0.0;
    double period_ms = 1000.0;
    uint8_t first_update = 1;
    OverviewLane lanes[kLanes];
    OverviewTile tiles[kTiles];
    AnimatedValue cpu_load = cleared_value();
    double cpu_peak;
    double load_average;
    std::vector<CoreCell> cores;
    AnimatedValue memory_parts[5];
    uint8_t windows_model = 0;
    double memory_total;
    double memory_used;
    double swap_used;
    int32_t pressure_level = -1;
    std::vector<SeriesSample> disk_read_history;
    std::vector<SeriesSample> disk_write_history;
    std::vector<SeriesSample> rx_history;
    std::vector<SeriesSample> tx_history;
    double disk_read;
    double disk_write;
    double rx_rate;
    double tx_rate;
    AnimatedValue disk_scale = cleared_value();
    AnimatedValue rx_scale = cleared_value();
    AnimatedValue tx_scale = cleared_value();
    std::string interface_label;
    AnimatedValue gpu_load = cleared_value();
    double gpu_peak;
    double gpu_memory;
    uint8_t has_battery = 0;
    uint8_t has_thermal = 0;
    AnimatedValue battery_level = cleared_value();
    double battery_charging;
    double battery_power;
    double battery_temp;
    int32_t thermal_level = -1;
    uint8_t layout_dirty = 1;
    uint8_t layout_animate = 0;
    float laid_out_width = 0.0f;
    float laid_out_height = 0.0f;
    float laid_out_text_scale = 0.0f;
    Rect lane_panel;
    float lane_header_height = 0.0f;
    float label_column = 0.0f;
    SceneMetrics metrics;
    uint8_t rates_in_bits = 1;
    uint8_t fahrenheit = 0;
    TextFitCache fit_cache;
    std::vector<SeriesSample> chart_scratch;
    int32_t hovered_tile = -1;
    float chart_x0 = 0.0f;
    float chart_x1 = 0.0f;
    ChartWindow window{0.0, 1.0, 0.0};
    // Gap limit of the last update's query, put into the window at render:
    // minute buckets join where samples would not.
    double history_gap = 2500.0;

private:
    UnitFlags units() const { return UnitFlags{rates_in_bits, fahrenheit}; }
    // format_metric with the scene's unit flags, appended to out.
    void append_format(std::string& out, double v, uint32_t unit, bool binary, bool allow_bits) const;
    void write_row_value(int32_t index, std::string& out) const;
    void write_row_text(int32_t index, std::string& out) const;
    static void write_window_label(int32_t seconds, std::string& out);
    bool tile_drawn(int32_t index) const;
    bool lane_drawn(int32_t index) const;

    // The 3-D list, rebuilt per frame into kept storage.
    std::vector<HistorySeries> series_;
    // Kept texts, so a steady frame allocates nothing.
    std::string text_;
    std::string value_text_;
    std::string detail_text_;
    mutable std::string format_scratch_;
};

}  // namespace zt::view
