// Network: the machine's traffic. A header of rate tiles, a panel with the
// total flow over the history window (download above, upload below) or,
// tilted, the busiest interfaces as 3-D waves of its HistoryView3d stage,
// and one row per interface that fits, busiest first.
//
// Rates, histories, scales and chart values are all in bytes per second;
// only the scales' rounding and the texts follow the rates-in-bits choice.
// View thread only; the scene reads the monitor through its SceneSource.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scenes/chart_helpers.h"
#include "scenes/history_view_3d.h"
#include "view/draw_kit.h"
#include "view/fonts.h"
#include "view/rect.h"
#include "view/scene.h"
#include "view/series_sample.h"
#include "zenthora.h"

namespace zt::view {

// One network interface, keyed by the text between "net." and ".rx".
struct InterfaceRow {
    InterfaceRow();

    std::string name;
    std::string label;
    AnimatedBox box;  // visible: the ".rx" key was in the last catalogue
    int32_t rx_id = -1;
    int32_t tx_id = -1;
    std::vector<SeriesSample> rx_history;
    std::vector<SeriesSample> tx_history;
    double rx_rate;
    double tx_rate;
    double rx_packets;
    double tx_packets;
    double rx_peak = 0.0;
    double tx_peak = 0.0;
    AnimatedValue rx_scale;
    AnimatedValue tx_scale;
    uint8_t shown = 0;
    int32_t link = -1;  // 1 up, 0 down, -1 unknown
    // floor(log2) of the recent mean traffic; -999 idle now with traffic
    // in the window, -1000 none in the window.
    int32_t activity = -1000;
};

// The flow chart's title. `selected` counts the interfaces drawn as waves
// (0 when flat), `idle` the present ones without traffic in the window.
std::string network_chart_title(int32_t present, int32_t selected, int32_t idle, int32_t hidden);
// The same title written into `out`, reusing its buffer.
void write_network_chart_title(std::string& out, int32_t present, int32_t selected, int32_t idle, int32_t hidden);

class Network final : public Scene {
public:
    Network();

    uint32_t kind() const override { return ZT_SCENE_NETWORK; }
    void configure(const zt_scene_options& options) override;
    void update(SceneSource& source, double animation_s) override;
    bool advance(double dt) override;
    void render(const RenderContext& ctx) override;
    bool wants_depth() const override;
    bool is_animating() const override;
    bool has_history() const override { return true; }
    float history_width() const override;
    void items(std::vector<zt_view_item>& out) override;
    void hidden_items(std::vector<zt_view_item>& out) override;
    bool hit_test(float x, float y, zt_view_hit& hit) override;
    bool on_pointer(const zt_pointer_event& event) override;
    bool on_key(const zt_key_event& event) override;
    void resize(float width, float height) override;

    // Retargets every scale: the peak plus a tenth, rounded up in the unit
    // the user sees, never below the floors.
    void update_scale(double duration);
    // Drops the rows that are gone and have faded out.
    void prune_interfaces();
    // "↓ <download>  ↑ <upload>" in the scene's units.
    std::string format_rates(double download, double upload) const;
    void write_rates(std::string& out, double download, double upload) const;
    void layout(const RenderContext& ctx);
    void draw_header(const RenderContext& ctx);
    void draw_flow_chart(const RenderContext& ctx, const ChartWindow& window);
    void draw_interface_rows(const RenderContext& ctx, const InterfaceRow& row, const ChartWindow& window);
    bool chart_hit(zt_view_hit& hit, float x, int32_t id, int32_t sub, const std::vector<SeriesSample>& series,
                   const Rect& plot, double fallback) const;
    // The small chart of a row at its rectangle.
    static Rect row_chart_rect(const Rect& row, float label_column);

    HistoryView3d stage;
    uint8_t scale_in_bits = 1;
    double now_ms = 0.0;
    double period_ms = 1000.0;
    uint8_t first_update = 1;
    int32_t rx_id = -1;
    int32_t tx_id = -1;
    std::vector<SeriesSample> rx_history;
    std::vector<SeriesSample> tx_history;
    double rx_rate;
    double tx_rate;
    double rx_packets;
    double tx_packets;
    double rx_peak;
    double tx_peak;
    AnimatedValue rx_scale;
    AnimatedValue tx_scale;
    std::vector<InterfaceRow> interfaces;
    uint8_t layout_dirty = 1;
    uint8_t animate_layout = 0;
    float laid_out_width = 0.0f;
    float laid_out_height = 0.0f;
    float laid_out_text_scale = 0.0f;
    Rect header_rect;
    Rect chart_panel;
    Rect plot_rect;
    Rect download_tile;
    Rect upload_tile;
    AnimatedBox chart_box;
    float label_column = 0.0f;
    float axis_column = 0.0f;
    int32_t hidden_count = 0;
    SceneMetrics metrics;
    UnitFlags unit_flags{1, 0};
    TextStyle value_style{0, 14.0f, 0.0f};
    float value_line_height = 0.0f;
    std::vector<SeriesSample> scratch;
    ChartWindow window{0.0, 1.0, 0.0};
    // The last update's query range: its span decides the charts' gap.
    HistoryQuery last_query;
    // What the last flow chart drew, for tests and the view's items.
    std::string chart_title;
    int32_t selected_count = 0;

private:
    // Plot of the panel's current rectangle (follows its tween).
    Rect plot_of(const RenderContext& ctx, const Rect& panel) const;
    std::string& rate_text(std::string& out, uint32_t unit, uint8_t flags, double value) const;
    // "<in> in · <sent><tail>" in packets per second.
    void write_packets(std::string& out, double in, double sent, const char* tail) const;

    std::vector<HistorySeries> series_;
    std::vector<uint8_t> selected_;
    std::string text_a_;
    std::string text_b_;
    std::string peak_label_;
    mutable std::string rate_scratch_;
};

std::unique_ptr<Scene> make_network_scene();

}  // namespace zt::view
