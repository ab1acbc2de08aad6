// Mini: the compact scene. One card stacks up to five lanes (CPU, Memory,
// Network, Disk, GPU), each a dot and label, the latest value and a
// sparkline of the window; below it up to four rows (core load cells, a
// memory bar, the busiest interface, battery or thermal state) and a strip
// naming the top processes. Flat only, no input; it scrolls a history so
// the view paces it like the other history scenes.
//
// update fills the model from the source once per new frame; render lays
// it out again only after an update, a resize or a change of text scale
// or units, then draws; items and hit_test read what the last layout and
// the last drawn frame left. View thread only.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "scenes/core_cell.h"
#include "view/draw_kit.h"
#include "view/fonts.h"
#include "view/map_text.h"
#include "view/rect.h"
#include "view/scene.h"
#include "view/series_sample.h"

namespace zt::view {

struct RenderContext;

inline constexpr double kMiniNaN = std::numeric_limits<double>::quiet_NaN();

struct MiniLane {
    AnimatedBox box = cleared_box();
    const char* label = "";
    uint32_t accent = 0;  // colour 11 + accent
    int32_t metric_id = -1;
    int32_t second_id = -1;  // net.tx of the Network lane
    uint32_t unit = 0;       // MetricUnit of value
    uint8_t binary = 0;      // byte sizes in base 1024
    uint8_t allow_bits = 0;  // byte rates may show as bits
    std::vector<SeriesSample> history;
    std::vector<SeriesSample> second_history;
    double value = kMiniNaN;
    double second_value = kMiniNaN;
    AnimatedValue scale = cleared_value();
    AnimatedValue second_scale = cleared_value();
    uint8_t in_layout = 0;
};

struct MiniRow {
    AnimatedBox box = cleared_box();
    const char* label = "";
    uint32_t accent = 0;
    int32_t metric_id = -1;
};

struct MiniProcess {
    uint32_t pid = 0;
    std::string name;
    double cpu = 0.0;  // processor seconds per second
    Rect rect;         // where the strip drew it; zeros when it did not
};

class Mini final : public Scene {
public:
    enum LaneIndex : uint32_t { kCpuLane, kMemoryLane, kNetworkLane, kDiskLane, kGpuLane, kLaneCount };
    enum RowIndex : uint32_t { kCpuRow, kMemoryRow, kNetworkRow, kPowerRow, kRowCount };

    Mini();

    uint32_t kind() const override { return ZT_SCENE_MINI; }
    void configure(const zt_scene_options& options) override;
    void update(SceneSource& source, double animation_s) override;
    bool advance(double dt) override;
    void render(const RenderContext& ctx) override;
    bool wants_depth() const override { return false; }
    bool is_animating() const override { return false; }
    bool has_history() const override { return true; }
    float history_width() const override;
    void items(std::vector<zt_view_item>& out) override;
    void hidden_items(std::vector<zt_view_item>& out) override { items(out); }
    bool hit_test(float x, float y, zt_view_hit& hit) override;
    bool on_pointer(const zt_pointer_event&) override { return false; }
    bool on_key(const zt_key_event&) override { return false; }
    void resize(float width, float height) override;

    // Shows or hides a lane, row or strip box: at once on the first update,
    // else over `fade`; a change asks for a new layout.
    void set_row_visible(AnimatedBox& box, bool visible, double fade);

    void layout(const RenderContext& ctx);
    void draw_lanes(const RenderContext& ctx, const ChartWindow& window);
    void draw_rows(const RenderContext& ctx);
    void draw_core_cells(const RenderContext& ctx, const Rect& r, float opacity);
    void draw_memory_bar(const RenderContext& ctx, const Rect& r, float opacity);
    void draw_power_row(const RenderContext& ctx, const Rect& r, const TextClip& clip, float opacity);
    void draw_top_processes(const RenderContext& ctx);
    // Draws "↓ down ↑ up" ending at `right`; answers its left edge.
    float draw_rate_text(const RenderContext& ctx, bool compact, const TextClip& clip, float right, float y,
                         double download, double upload, float opacity);
    float measure_rate_text(const RenderContext& ctx, double download, double upload, bool compact);
    std::string row_value_text(uint32_t row) const;
    std::string row_detail_text(uint32_t row) const;

    double stamp_ms = 0.0;
    double period_ms = 1000.0;
    uint8_t first_update = 1;
    MiniLane lanes[kLaneCount];
    MiniRow rows[kRowCount];
    std::vector<CoreCell> cores;
    AnimatedValue memory_parts[5];
    double memory_total = kMiniNaN;
    double memory_used = kMiniNaN;
    std::string interface_label;
    uint8_t has_battery = 0;
    AnimatedValue battery_level = cleared_value();
    double battery_charging = kMiniNaN;
    double battery_power = kMiniNaN;  // watt
    int32_t thermal_level = -1;
    std::vector<MiniProcess> process_entries;  // at most 3
    AnimatedBox process_box = cleared_box();
    uint8_t layout_dirty = 1;
    uint8_t layout_animate = 0;
    float laid_out_width = 0.0f;
    float laid_out_height = 0.0f;
    float laid_out_text_scale = 0.0f;
    AnimatedBox card_box = cleared_box();
    uint8_t caption_shown = 0;
    uint8_t rows_shown = 0;
    uint8_t processes_shown = 0;
    float label_width = 0.0f;
    float value_width = 0.0f;
    uint8_t wide_rates = 1;
    TextStyle caption_style{0, 14.0f, 0.0f};
    TextStyle label_style{0, 14.0f, 0.0f};
    TextStyle value_style{0, 14.0f, 0.0f};
    TextStyle small_style{0, 14.0f, 0.0f};
    float caption_line = 0.0f;
    float label_line = 0.0f;
    float value_line = 0.0f;
    float small_line = 0.0f;
    float padding = 12.0f;
    float section_gap = 8.0f;
    float card_inset = 6.0f;
    float left_inset = 10.0f;
    UnitFlags units{1, 0};  // rates in bits, Fahrenheit
    TextFitCache fit_cache;
    std::vector<SeriesSample> chart_scratch;
    float spark_x0 = 0.0f;
    float spark_x1 = 0.0f;
    double window_start = 0.0;
    double window_end = 1.0;
    double gap_limit = 0.0;

    // The last layout's heights, for the tests.
    float lane_height = 0.0f;
    float row_height = 0.0f;
    float strip_height = 0.0f;
    float caption_height = 0.0f;
    // The last update's query range: its span decides the gap limit.
    int64_t query_from_ms = 0;
    int64_t query_to_ms = 0;

private:
    // The row texts written into `out`, so a frame reuses its buffers.
    void write_row_value(uint32_t row, std::string& out) const;
    void write_row_detail(uint32_t row, std::string& out) const;

    // Scratch texts of the drawing, kept for their capacity.
    std::string text_a_;
    std::string text_b_;
    mutable std::string scratch_;
};

}  // namespace zt::view
