// Disks: the scene of kind 3. Disk throughput of the whole machine and of
// each physical disk, with the fullness of every volume: a header of
// figures, the "TOTAL I/O" chart (flat: read above and write below a mid
// line; 3-D: one ribbon per disk series on the stage), one row per disk
// with a small two-sided chart, and the "VOLUMES" panel.
//
// Rows are kept in the order first seen and never sorted; a disk or volume
// that goes away keeps its place and last values while it fades out.
// View thread only.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "scenes/chart_helpers.h"
#include "scenes/history_view_3d.h"
#include "view/draw_kit.h"
#include "view/fonts.h"
#include "view/rect.h"
#include "view/scene.h"
#include "view/series_sample.h"

namespace zt::view {

inline constexpr double kNoFigure = std::numeric_limits<double>::quiet_NaN();

// One physical disk.
struct DiskRow {
    std::string key;  // between "disk." and ".read"
    std::string label;
    AnimatedBox box = cleared_box();  // visible: present at the last update; the fade is the row's opacity
    int32_t read_id = -1;
    int32_t write_id = -1;
    std::vector<SeriesSample> read_history;
    std::vector<SeriesSample> write_history;
    double read_rate = kNoFigure;
    double write_rate = kNoFigure;
    double read_ops = kNoFigure;
    double write_ops = kNoFigure;
    double busy = kNoFigure;  // 0..1
    double read_peak = 0.0;
    double write_peak = 0.0;
    AnimatedValue read_scale = cleared_value();
    AnimatedValue write_scale = cleared_value();
    uint8_t laid = 0;  // the last layout gave the row a place

    explicit DiskRow(std::string device);
};

// One volume.
struct VolumeRow {
    std::string key;  // between "volume." and ".total"
    std::string label;
    AnimatedBox box = cleared_box();
    int32_t total_id = -1;
    int32_t used_id = -1;
    double total = kNoFigure;
    double used = kNoFigure;
    double free = kNoFigure;
    AnimatedValue fill = cleared_value();  // used fraction 0..1
    uint8_t laid = 0;

    explicit VolumeRow(std::string name);
};


class Disks final : public Scene {
public:
    uint32_t kind() const override { return ZT_SCENE_DISKS; }
    void configure(const zt_scene_options& o) override;
    void update(SceneSource& source, double animation_s) override;
    bool advance(double dt) override;
    void render(const RenderContext& ctx) override;
    bool wants_depth() const override;
    bool is_animating() const override { return stage.is_animating(); }
    bool has_history() const override { return true; }
    float history_width() const override;
    void items(std::vector<zt_view_item>& out) override;
    void hidden_items(std::vector<zt_view_item>& out) override;
    bool hit_test(float x, float y, zt_view_hit& hit) override;
    bool on_pointer(const zt_pointer_event& event) override { return stage.on_pointer(event); }
    bool on_key(const zt_key_event& event) override { return stage.on_key(event); }
    void resize(float w, float h) override;

    using DiskIt = std::vector<DiskRow>::iterator;
    using VolumeIt = std::vector<VolumeRow>::iterator;
    static DiskIt find_disk_row(DiskIt first, DiskIt last, std::string_view key);
    // Moves the rows to keep to the front in order; answers their end.
    static DiskIt prune_disk_rows(DiskIt first, DiskIt last);
    static VolumeIt prune_volume_rows(VolumeIt first, VolumeIt last);

    void layout(const RenderContext& ctx);
    Rect plot_rect_of(const RenderContext& ctx, const Rect& panel) const;
    // The total chart's title for the visible disks; valid until the next call.
    const std::string& chart_title(bool depth, int32_t max_disks);
    // How many disks become series on the stage in a chart panel.
    int32_t max_stage_disks(const RenderContext& ctx, const Rect& panel) const;
    bool chart_hit(zt_view_hit& hit, float x, int32_t id, int32_t sub, const std::vector<SeriesSample>& series,
                   const Rect& rect, double fallback) const;

    std::string format_rate(double value, bool bits_allowed) const;
    std::string format_read_write(double read, double write) const;
    std::string format_ops(double read_ops, double write_ops) const;
    std::string format_volume_free(const VolumeRow& row) const;

    HistoryView3d stage;
    double data_ms = 0.0;
    double period_ms = 1000.0;
    uint8_t first_update = 1;
    int32_t read_id = -1;
    int32_t write_id = -1;
    std::vector<SeriesSample> read_history;
    std::vector<SeriesSample> write_history;
    double read_rate = kNoFigure;
    double write_rate = kNoFigure;
    double read_ops = kNoFigure;
    double write_ops = kNoFigure;
    double busiest = kNoFigure;
    double read_peak = kNoFigure;
    double write_peak = kNoFigure;
    std::string busiest_label;
    AnimatedValue read_scale = cleared_value();
    AnimatedValue write_scale = cleared_value();
    std::vector<DiskRow> disks;
    std::vector<VolumeRow> volumes;
    uint8_t layout_dirty = 1;
    uint8_t animate_layout = 0;
    float laid_width = 0.0f;
    float laid_height = 0.0f;
    float laid_text_scale = 0.0f;
    Rect header_box;
    Rect read_tile;
    Rect write_tile;
    Rect plot_rect;
    AnimatedBox chart_box = cleared_box();
    AnimatedBox volume_box = cleared_box();
    float label_column = 0.0f;
    float volume_row_height = 0.0f;
    uint8_t compact_volumes = 0;
    int32_t hidden_disks = 0;
    int32_t hidden_volumes = 0;
    // Volumes are present but the last layout placed none: no panel.
    uint8_t volumes_dropped = 0;
    SceneMetrics metrics;
    UnitFlags unit_flags{1, 0};
    TextStyle value_style{0, 14.0f, 0.0f};
    float value_line_height = 0.0f;
    TextFitCache fit_cache;
    std::vector<SeriesSample> mirror_scratch;
    ChartWindow window{0.0, 1.0, 0.0};
    // The range of the last update's reads: its gap rule holds for every
    // chart, hit and ribbon.
    int64_t query_from_ms = 0;
    int64_t query_to_ms = 0;

private:
    struct HeaderState {
        float x = 0.0f;
        TextClip clip;
        float base = 0.0f;
    };
    void draw_header(const RenderContext& ctx);
    Rect draw_header_tile(const RenderContext& ctx, HeaderState& state, std::string_view label, const Color* swatch,
                          std::string_view value, bool large);
    void draw_total_chart(const RenderContext& ctx, const ChartWindow& w);
    void draw_disk_row(const RenderContext& ctx, size_t index, const ChartWindow& w);
    void draw_volumes(const RenderContext& ctx);
    void draw_time_grid(const RenderContext& ctx);
    bool row_drawn(const AnimatedBox& box, uint8_t laid) const;
    // format_metric with the scene's units, bits never allowed.
    std::string metric_text(uint32_t unit, double value, uint8_t flags = 0) const;
    std::string& append_metric(std::string& out, uint32_t unit, double value, uint8_t flags = 0) const;
    std::string& read_write_into(std::string& out, double read, double write) const;
    // "<r> reads<sep><w> writes", appended
    std::string& ops_into(std::string& out, double read_ops, double write_ops, std::string_view sep) const;
    std::string& volume_free_into(std::string& out, const VolumeRow& row) const;
    // ", <r> reads, <w> writes" when either is known
    void append_ops_suffix(std::string& out, double read_ops, double write_ops) const;

    // Scratch kept between frames so a steady frame allocates nothing.
    std::vector<HistorySeries> series_;
    std::string title_;
    std::string text_[2];
    mutable std::string figure_;
};

}  // namespace zt::view
