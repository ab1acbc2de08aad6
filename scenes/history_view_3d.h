// HistoryView3d: the 3-D stage of the history scenes. Up to 12 series
// stand as solid ribbons in lanes one behind the other on a floor: time
// runs along the box from the window's start (x = 0) to now (x = 1000),
// the value is the height, every series has a lane (z). The view tilts from
// a flat top view into 3-D and back, turns, pitches and zooms by input, and
// answers what lies under a point.
//
// The owning scene calls set_active from configure, tick from advance,
// set_animated first in every render and then draw while the view is
// tilted, pick from its hit test while tilted, and forwards pointer and key
// events. Everything is rebuilt in each draw; only the series states, the
// lane order and the mesh batches' capacity survive from frame to frame.
// View thread only.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "scenes/chart_helpers.h"
#include "scenes/scene_helpers.h"
#include "view/draw_kit.h"
#include "view/fonts.h"
#include "view/map_renderer.h"
#include "view/orbit_camera.h"
#include "view/rect.h"
#include "zenthora.h"

namespace zt::view {

struct RenderContext;

// The box around the ribbons for a lane spacing: x from -margin to
// 1000 + margin, z from 0 to depth, height up to `height`.
struct HistoryLayout {
    double spacing = 0.0;
    double margin = 0.0;  // 0.4 spacing
    double depth = 0.0;   // n spacing + 0.8 spacing
    double height = 0.0;  // 2 spacing
};

HistoryLayout make_history_layout(double spacing, int32_t series);

// Lane state of one series, kept in the order of the last list.
struct HistorySeriesState {
    std::string label;
    Tween slot;  // lane position; fractional while the lane moves
    uint8_t taken = 0;  // claimed while matching
};

// The eye of a draw: right = (cos yaw, 0, -sin yaw), up = (-sin pitch sin
// yaw, cos pitch, -sin pitch cos yaw) and view = (-cos pitch sin yaw, -sin
// pitch, -cos pitch cos yaw). With k > 0 the eye stands at target - view/k,
// with k = 0 the projection is parallel. Scale is logical units per world
// unit.
struct HistoryCamera {
    double cos_yaw = 1.0;
    double sin_yaw = 0.0;
    double cos_pitch = 0.0;
    double sin_pitch = 1.0;
    double target_x = 0.0;
    double target_y = 0.0;
    double target_z = 0.0;
    double k = 0.0;
    double scale = 1.0;
    double offset_x = 0.0;
    double offset_y = 0.0;
    double near = -1.0;
    double far = 1.0;
};

// The top face of one drawn ribbon segment, for picking.
struct RibbonPick {
    Vec3 c0, c1, c2, c3;  // (x_a, y_a, z0), (x_b, y_b, z0), (x_b, y_b, z1), (x_a, y_a, z1)
    double t_start = 0.0;  // Unix ms
    double t_end = 0.0;
    double value_start = 0.0;
    double value_end = 0.0;
    int32_t metric_id = -1;
    int32_t sub_index = -1;
};

// One point of a bucketed series; `connected`: the segment from the
// previous point may be drawn.
struct RibbonPoint {
    double t_ms = 0.0;
    double value = 0.0;
    uint8_t connected = 0;
};

// Quads of one colour submitted together: one draw call.
struct MeshBatch {
    float color[4] = {};
    std::vector<MeshVertex> vertices;
    std::vector<uint16_t> indices;
};

// At most four points per bucket (first, last, lowest, highest) of
// clamp(n, 1, 96) buckets over the window, from the sample before the
// window to the first at or after its end. `out` is overwritten.
void bucket_series(std::span<const SeriesSample> samples, const ChartWindow& window, int32_t buckets,
                   std::vector<RibbonPoint>& out);
std::vector<RibbonPoint> bucket_series(std::span<const SeriesSample> samples, const ChartWindow& window,
                                       int32_t buckets);

// The time axis's oldest label of a window span: "-60 s", "-2 min",
// "-3 h", "-2 d" (whole units, rounded down), into out[cap].
void history_oldest_label(double span_s, char* out, size_t cap);

// The vector divided by its length; unchanged when that is 0.
Vec3 normalize3(const Vec3& v);

class HistoryView3d {
public:
    static constexpr int32_t kMaxSeries = 12;

    HistoryView3d();

    // From the owner's configure: the 3-D option, eased once configured
    // with motion on.
    void set_active(bool on);
    // First in every render: the context's motion flag; without motion all
    // movement ends at once.
    void set_animated(bool motion);
    // From the owner's advance; true while the camera or a lane moves.
    bool tick(double dt);
    bool is_animating() const;
    // Tilted at all, or tilting: draw and pick are called then.
    bool tilted() const;
    bool on_pointer(const zt_pointer_event& event);
    bool on_key(const zt_key_event& event);
    // The ribbon under a logical point of the last draw.
    bool pick(float x, float y, zt_view_hit& hit) const;
    // Draws `series` (the first 12) over `window` into `rect`.
    void draw(const RenderContext& ctx, const Rect& rect, const ChartWindow& window,
              std::span<const HistorySeries> series);
    // How many series rows a plot of this rectangle holds: 1 to 12.
    int32_t legend_rows(const RenderContext& ctx, const Rect& rect) const;

    // The camera of a layout at yaw and pitch (degrees) and tilt t, before
    // the screen fit (scale 1, offsets 0).
    static HistoryCamera camera(const HistoryLayout& layout, double yaw, double pitch, double t);
    // Logical screen x, y and view depth (negative nearer the eye).
    static ScreenPoint project(const HistoryCamera& camera, const Vec3& p);
    static bool faces_camera(const HistoryCamera& camera, const Vec3& point, const Vec3& normal);
    // The screen bounds of the layout's box up to height h: min x, min y,
    // max x, max y.
    static std::array<double, 4> projected_bounds(const HistoryCamera& camera, const HistoryLayout& layout,
                                                  double h);
    // World to clip, column-major, for a logical W x H view; depth runs
    // from near to far over -0.9..0.9 (homogeneous) or 0.05..0.95.
    static void patch_matrix(const HistoryCamera& camera, bool homogeneous, float width, float height,
                             float out[16]);
    // The viewing ray through a logical screen point.
    static Ray screen_ray(const HistoryCamera& camera, double x, double y);

    // Lane order and slots from the list and each series' level (0..1).
    void sync_series(std::span<const HistorySeries> series, std::span<const double> levels);
    // Width of one legend row under the current draw's flags.
    float legend_row_width(const RenderContext& ctx, const HistorySeries& series) const;
    // The quads and picks of series i's ribbon from its points of the last
    // draw into the batches, mixed by fog (0 to 0.34) towards the floor;
    // nothing is submitted.
    void add_ribbon(const RenderContext& ctx, const ChartWindow& window, const HistorySeries& series, size_t i,
                    double fog);
    void add_quad(const Color& colour, const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& p3);
    MeshBatch& find_or_add_batch(const Color& colour);
    bool submit_batches(const RenderContext& ctx);

    OrbitCamera orbit;
    HistoryCamera view_camera;
    Rect plot_rect;
    uint8_t configured = 0;
    uint8_t motion = 1;
    uint8_t dragging = 0;
    float drag_last[2] = {0.0f, 0.0f};
    float plot_width = 1.0f;
    std::vector<HistorySeriesState> states;
    std::vector<int32_t> order;
    std::vector<std::vector<RibbonPoint>> points;
    std::vector<MeshBatch> batches;
    std::vector<RibbonPick> picks;

private:
    struct Group {
        double top = 0.0;
        double previous = 1e18;
        bool known = false;
    };
    struct Anchor {
        int32_t series = 0;
        float x = 0.0f;
        float y = 0.0f;
        float top = 0.0f;
    };

    // Groups: known ones by their previous position, new ones before lower
    // groups, then neighbours swapped on a lead above 0.15.
    void order_groups();
    void draw_frame_geometry(const RenderContext& ctx);
    void draw_ribbons(const RenderContext& ctx, const ChartWindow& window, std::span<const HistorySeries> series);
    void draw_legend(const RenderContext& ctx, const Rect& rect, std::span<const HistorySeries> series);
    void draw_time_labels(const RenderContext& ctx, const Rect& rect, const ChartWindow& window);
    // Shaded face colour for a light value: stepped by 0.05, brightened
    // towards white above 1.
    static Color stepped_shade(const Color& colour, double light);
    Color shade_face(const Color& colour, const Vec3& normal, double extra) const;
    double lane_centre(size_t state) const;

    // A corner in the patch's unit box: along, across, up.
    struct UnitPoint {
        float u, v, w;
    };
    float unit_u(double x) const;
    float unit_v(double z) const;
    float unit_w(double y) const;
    void add_unit_quad(const Color& colour, const std::array<UnitPoint, 4>& corners);

    // What one draw works with.
    TextStyle label_style_;
    TextStyle value_style_;
    TextStyle tick_style_;
    float lh_label_ = 0.0f;
    float lh_tick_ = 0.0f;
    bool two_line_rows_ = false;
    bool inline_values_ = false;
    float legend_width_ = 0.0f;
    HistoryLayout layout_;
    double t_ = 0.0;
    float blend_ = 0.0f;
    double effective_height_ = 0.0;
    double lift_ = 0.0;
    double ceiling_ = 1.0;
    double direction_ = 1.0;  // f: 1 when time runs to the right
    bool front_ = true;
    bool high_contrast_ = false;
    Vec3 light_;
    size_t batches_in_use_ = 0;
    // Scratch kept between draws so a steady picture allocates nothing.
    std::vector<double> levels_;
    std::vector<HistorySeriesState> next_states_;
    std::vector<uint8_t> matched_;
    std::vector<int32_t> group_of_;
    std::vector<Group> groups_;
    std::vector<int32_t> group_order_;
    std::vector<int32_t> members_;
    std::vector<double> depths_;
    std::vector<Anchor> anchors_;
};

}  // namespace zt::view
