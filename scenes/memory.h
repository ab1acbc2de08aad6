// MemoryScene (kind 2): the machine's memory as a row of stat tiles, the
// composition as 3-D rings on the left (the MemoryRings stage), and on the
// right the composition table, the processes that hold the most memory and
// a chart of used and swap memory over the history window.
//
// Two memory models, chosen at every update from the catalogue: the
// Windows one (in use and available) when "memory.available_bytes" is
// there, else the simulated source's detailed one (five parts, pressure).
// Reads the monitor only through the SceneSource of its update; view
// thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scenes/memory_rings.h"
#include "scenes/scene_helpers.h"
#include "view/color.h"
#include "view/rect.h"
#include "view/scene.h"
#include "view/series_sample.h"

namespace zt::view {

// The catalogue keys of the memory parts: the Windows model's (in use and
// available, "" where it has no part) and the detailed model's five.
inline constexpr std::string_view kWindowsMemoryKeys[kMemoryParts] = {"memory.used", "", "", "",
                                                                      "memory.available_bytes"};
inline constexpr std::string_view kDetailedMemoryKeys[kMemoryParts] = {"memory.app", "memory.wired",
                                                                       "memory.compressed", "memory.cached",
                                                                       "memory.free"};

struct MemoryStatTile {
    std::string label;
    std::string value;  // empty for a tile that did not fit
    std::string detail;
    int32_t metric_id = -1;
    Color colour;  // all 0 for none
    uint8_t swatch = 0;
    Rect rect;  // zeros until placed and for a tile that did not fit
};

class MemoryScene final : public Scene {
public:
    uint32_t kind() const override { return ZT_SCENE_MEMORY; }
    void configure(const zt_scene_options& options) override;
    void update(SceneSource& source, double anim_s) override;
    bool advance(double dt) override;
    void render(const RenderContext& ctx) override;
    bool wants_depth() const override;
    bool is_animating() const override;
    bool has_history() const override { return used_history.size() > 1; }
    float history_width() const override { return chart_plot_width > 1.0f ? chart_plot_width : 1.0f; }
    void items(std::vector<zt_view_item>& out) override { collect_items(out, false); }
    void hidden_items(std::vector<zt_view_item>& out) override { collect_items(out, true); }
    bool hit_test(float x, float y, zt_view_hit& hit) override;
    bool on_pointer(const zt_pointer_event& event) override;
    bool on_key(const zt_key_event& event) override;
    void resize(float width, float height) override;

    // Rebuilds and places the tiles; answers the tile row's height.
    float build_stat_tiles(const RenderContext& ctx);
    void draw_stat_tiles(const RenderContext& ctx);
    void draw_title(const RenderContext& ctx);
    void draw_composition(const RenderContext& ctx);
    void draw_processes(const RenderContext& ctx);
    void draw_used_chart(const RenderContext& ctx);
    float draw_chart_legend(const RenderContext& ctx, const Color& colour, const char* text, float x, float y);
    // Appends; never clears. A hidden view formats its values afresh.
    void collect_items(std::vector<zt_view_item>& out, bool hidden) const;

    MemoryRings rings;
    float chart_plot_width = 1.0f;
    uint8_t rendered = 0;
    uint8_t motion = 1;
    double used_bytes = 0.0;
    double swap_bytes = 0.0;
    double pageins = 0.0;
    uint8_t has_used = 0;
    uint8_t has_swap = 0;
    uint8_t has_pageins = 0;
    Tween used_tween;
    int32_t used_id = -1;
    int32_t swap_id = -1;
    int32_t pageins_id = -1;
    int32_t pressure_id = -1;
    std::vector<SeriesSample> used_history;
    std::vector<SeriesSample> swap_history;
    double period_ms = 1000.0;
    // The last update's query range: the chart's gap limit follows it.
    int64_t query_from_ms = 0;
    int64_t query_to_ms = 0;
    std::vector<MemoryStatTile> tiles;
    Rect rings_panel;
    Rect rings_viewport;
    Rect composition_panel;
    Rect process_panel;
    Rect chart_panel;
    Rect composition_rows[kMemoryParts];
    std::string composition_values[kMemoryParts];
    // Rows of the last drawn process panel, empty while it is not drawn;
    // each rectangle stands only for the pid it was drawn for.
    std::vector<Rect> process_rects;
    std::vector<uint32_t> process_pids;
    std::vector<std::string> process_values;
    int32_t shown_processes = 0;
    uint8_t details_unavailable = 0;

private:
    // Rectangle i of the process panel while model row i still has its pid.
    const Rect* process_rect(size_t row) const;
    // Places the tiles left to right; a tile that does not fit is emptied.
    float place_stat_tiles(const RenderContext& ctx);
    // Process-panel height for the rows that fit the rings' height.
    float layout(const RenderContext& ctx, float tiles_h);

    // Kept between frames so a steady chart allocates nothing.
    std::string chart_title_;
};

}  // namespace zt::view
