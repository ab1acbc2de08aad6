// CoreCity: the processor cores as a small city. Flat, a grid of cells per
// cluster, each with its short label, its load and a bar (system share at
// the bottom, user share above it); tilted by the orbit camera, every cell
// becomes a footing with a tower whose height follows the load.
//
// Per frame: rebuild when data arrives, advance, draw (which lays out
// first, and only when the box, text scale or core set changed), then the
// hover card. pick, core_item and on_pointer answer from the last draw.
// View thread only; nothing here locks.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "scenes/scene_helpers.h"
#include "view/map_renderer.h"
#include "view/orbit_camera.h"
#include "view/rect.h"
#include "zenthora.h"

namespace zt::view {

struct RenderContext;

// One core as the processor scene read it.
struct CoreReading {
    int32_t number = 0;    // from the digits of its key
    int32_t cluster = -1;  // 0 performance, 1 efficiency, else none known
    std::string label;
    std::string short_label;
    int32_t metric_id = -1;  // id of its ".load" key
    double user = 0.0;       // or the total when user and system are not both known
    double system = 0.0;
};

struct CoreTweens {
    Tween user;
    Tween system;
    Tween hover;  // 0 or 1
};

struct CityGroup {
    int32_t kind = -1;  // 0 performance, 1 efficiency, -1 other
    std::string name;
    float x = 0.0f;
    float y = 0.0f;
    float w = 0.0f;
    float h = 0.0f;
    float header_height = 0.0f;
    std::vector<int32_t> members;  // reading indices, ascending
};

struct CityCell {
    float x = 0.0f;
    float y = 0.0f;
    float w = 0.0f;  // the block size
    float h = 0.0f;  // the row pitch
    Rect bar;        // the flat bar's area
    Rect square;     // the tower's footprint
    float label_height = 0.0f;
    uint8_t stacked = 0;  // labels on two lines
};

// At most three groups: performance, efficiency and the rest.
inline constexpr int kCityMaxGroups = 3;

struct CityFit {
    float block_size = 0.0f;
    float pitch = 0.0f;
    int32_t rows = 1;
    float label_height = 0.0f;
    uint8_t stacked = 0;
    int32_t column_count = 0;  // entries of `columns` in use: one per group
    std::array<int32_t, kCityMaxGroups> columns{};
};

// (min x, min height, min z, max x, max height, max z).
using PickBox = Box3;

class CoreCity {
public:
    CoreCity();

    // New readings (in ascending core number) and the two cluster loads
    // (NaN when absent). Records follow their core number, so eases and the
    // hover go on across samples and the layout stays unless the core set,
    // a cluster or a short label changed.
    void rebuild(const std::vector<CoreReading>& next, const double cluster_loads[2], double anim_s);
    // True while the camera or any core tween runs.
    bool advance(double dt);
    // Places groups and cells centred in `box`; a no-op for an unchanged
    // box, text scale and core set.
    void layout(const RenderContext& ctx, const Rect& box);
    // The row count and block size that fit the box of the running layout.
    CityFit fit_grid(float label_height) const;
    // user + system eased, clamped to 0..1; 0 out of range.
    double core_load(int32_t index) const;
    // Moves the hover highlight; false when `index` is already hovered.
    bool set_hover(int32_t index, bool motion);
    // The core's screen rectangle of the last draw; zeros out of range.
    Rect core_item(int32_t index) const;

    void draw(const RenderContext& ctx, const Rect& viewport, const Rect& frame_box);
    void draw_hover_card(const RenderContext& ctx, const Rect& bounds);

    // The core under a logical point of the last draw, -1 for none.
    int32_t pick(float x, float y) const;
    // Drag turns, wheel zooms (both only in 3-D), moves hover. True when a
    // redraw is needed.
    bool on_pointer(const zt_pointer_event& event, bool motion);

    OrbitCamera camera;
    std::vector<CoreReading> readings;
    std::vector<CoreTweens> tweens;
    double cluster_load[2] = {0.0, 0.0};
    uint8_t has_cluster_load[2] = {0, 0};
    Rect box;
    Rect content;
    std::vector<CityGroup> groups;
    std::vector<CityCell> cells;
    float block_size = 0.0f;
    // Box x, y, w, h and text scale of the last layout.
    std::array<float, 5> layout_key{-1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
    uint64_t layout_count = 0;  // all ones forces the next layout
    CameraPose pose;
    std::vector<PickBox> pick_boxes;  // footing then tower, per cell
    std::vector<Rect> item_rects;
    int32_t hover = -1;
    uint8_t dragging = 0;
    float last_x = 0.0f;
    float last_y = 0.0f;

private:
    // Along one edge of the ground plate.
    void add_rim_ticks(bool along_x, bool before, float start, float length, float edge);
    void draw_labels(const RenderContext& ctx, const Rect& frame_box, float t);
    void draw_pills(const RenderContext& ctx, const Rect& frame_box, float lift_alpha);

    // What fit_grid sees of the running layout.
    Rect fit_box_;
    float fit_header_ = 0.0f;
    int32_t max_rows_ = 1;

    // Per draw.
    std::vector<PatchInstance>* patches_ = nullptr;
    Color tick_colour_;
    float tilt_ = 0.0f;
    // Scratch of the pills, kept to spare the frame its allocations.
    struct Anchor {
        double x, y, depth;
        int32_t index;
    };
    std::vector<Anchor> anchors_;
    std::vector<Rect> placed_;
    std::string tag_;
    std::string detail_;
};

}  // namespace zt::view
