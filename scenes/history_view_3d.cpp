// The 3-D history view: camera, lane order, picking and input; ribbon
// geometry through the renderer's patch program; legend and time labels.
#include "scenes/history_view_3d.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "view/gfx/gfx.h"
#include "view/map_text.h"
#include "view/render_context.h"
#include "view/theme.h"

namespace zt::view {
namespace {

// The first of the constants that set how long the view takes to tilt, how readily lanes swap and
// how much index space a draw may use.
constexpr double kPi = 3.14159265358979323846;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTiltSeconds = 0.45;
constexpr double kSlotSeconds = 0.45;
// Levels are fractions of full scale, 0..1. A lane overtakes its neighbour only when it is higher
// by more than this, so two series of about equal level don't keep trading places: 0.50 behind
// 0.40 stays, 0.60 behind 0.40 swaps.
constexpr double kReorderMargin = 0.15;
// Also the size of the fixed stack arrays in bucket_series, which clamps its bucket count to this.
constexpr int32_t kMaxBuckets = 96;
// Per bucket and series: the quads of one segment (top, one side, rim,
// caps); per bucket: the frame; held back for everything else.
constexpr int64_t kIndicesPerBucketSeries = 84;
constexpr int64_t kIndicesPerBucket = 24;
constexpr int64_t kIndexReserve = 600;
// The indices are uint16_t, so one batch cannot address a vertex numbered 65536 or more.
constexpr size_t kBatchVertexLimit = 65536;

double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 add(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 mul(const Vec3& a, double k) { return {a.x * k, a.y * k, a.z * k}; }
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// This and the next two give the camera's axes, at right angles to each other and of unit length.
// At yaw 0 and pitch 0 the view runs along -z; at pitch 90 it runs straight down and screen-up is
// -z.
Vec3 right_of(const HistoryCamera& c) { return {c.cos_yaw, 0.0, -c.sin_yaw}; }
Vec3 up_of(const HistoryCamera& c) { return {-c.sin_pitch * c.sin_yaw, c.cos_pitch, -c.sin_pitch * c.cos_yaw}; }
Vec3 view_of(const HistoryCamera& c) { return {-c.cos_pitch * c.sin_yaw, -c.sin_pitch, -c.cos_pitch * c.cos_yaw}; }
Vec3 target_of(const HistoryCamera& c) { return {c.target_x, c.target_y, c.target_z}; }

// The floor keeps the divisions by width and height in draw finite for a box that projects to
// nothing.
double bounds_width(const std::array<double, 4>& b) { return std::max(b[2] - b[0], 1e-9); }
double bounds_height(const std::array<double, 4>& b) { return std::max(b[3] - b[1], 1e-9); }

// Scales the alpha only; the colour channels stay as they are.
Color scaled(const Color& c, double k) { return Color{c.r, c.g, c.b, float(c.a * k)}; }

// The value of the segment p-q at time t.
double value_between(const RibbonPoint& p, const RibbonPoint& q, double t) {
    // Needs q later than p, or it divides by zero; add_ribbon skips other pairs before it calls
    // this.
    return p.value + (q.value - p.value) * (t - p.t_ms) / (q.t_ms - p.t_ms);
}

// Ray-triangle test by barycentric coordinates; the ray parameter, or
// NaN when the ray misses.
double ray_triangle(const Ray& ray, const Vec3& a, const Vec3& b, const Vec3& c) {
    const Vec3 e1 = sub(b, a);
    const Vec3 e2 = sub(c, a);
    const Vec3 p = cross(ray.direction, e2);
    const double det = dot(e1, p);
    // A triangle seen edge-on, or one without area, counts as a miss; dividing by its determinant
    // would give a wild parameter.
    if (std::fabs(det) < 1e-10) return std::nan("");
    const double inv = 1.0 / det;
    const Vec3 s = sub(ray.origin, a);
    const double u = dot(s, p) * inv;
    if (u < 0.0) return std::nan("");
    const Vec3 q = cross(s, e1);
    const double v = dot(ray.direction, q) * inv;
    if (v < 0.0 || u + v > 1.0) return std::nan("");
    // May be negative: screen_ray starts at the plane through the camera target, so geometry
    // nearer the eye lies behind the ray's origin and is still a valid hit.
    return dot(e2, q) * inv;
}

// Stable like std::stable_sort but without its temporary buffer: the
// ranges are at most 12 long and sorted on every draw.
template <class T, class Less>
void stable_insertion_sort(std::vector<T>& v, Less less) {
    for (size_t i = 1; i < v.size(); ++i) {
        const T x = v[i];
        size_t j = i;
        // Stops at the first element that is not greater, so equal elements keep their order.
        for (; j > 0 && less(x, v[j - 1]); --j) v[j] = v[j - 1];
        v[j] = x;
    }
}

}  // namespace

void history_oldest_label(double span_s, char* out, size_t cap) {
    // whole units; an absurd span stays printable
    const auto whole = [](double v) { return static_cast<long long>(std::isfinite(v) ? std::min(v, 1e15) : 0.0); };
    // Units are cut, not rounded: 119 s gives "-119 s", 120 s gives "-2 min" and 5400 s gives "-1
    // h". A NaN span fails each comparison and ends as "-0 s".
    if (span_s >= 86400.0) {
        std::snprintf(out, cap, "-%lld d", whole(span_s / 86400.0));
    } else if (span_s >= 3600.0) {
        std::snprintf(out, cap, "-%lld h", whole(span_s / 3600.0));
    } else if (span_s >= 120.0) {
        std::snprintf(out, cap, "-%lld min", whole(span_s / 60.0));
    } else {
        std::snprintf(out, cap, "-%lld s", whole(span_s));
    }
}

// Every length follows from the lane spacing s. The depth is n lanes plus a margin of 0.4 s at
// both ends: s = 50 with 4 lanes gives margin 20, depth 240 and height 100.
HistoryLayout make_history_layout(double s, int32_t n) { return {s, 0.4 * s, n * s + 0.8 * s, 2.0 * s}; }

Vec3 normalize3(const Vec3& v) {
    const double len = std::sqrt(dot(v, v));
    // A zero vector comes back unchanged instead of dividing by zero.
    return len > 0.0 ? mul(v, 1.0 / len) : v;
}

// Thins the samples to at most four points per time bucket (first, last, lowest, highest), so a
// narrow spike survives where an average would lose it. One pass fills the buckets; a second emits
// them from left to right and marks which points join the one before. Samples are expected in time
// order, as the start is found by binary search.
void bucket_series(std::span<const SeriesSample> samples, const ChartWindow& window, int32_t n,
                   std::vector<RibbonPoint>& out) {
    out.clear();
    if (samples.empty()) return;
    const int32_t nb = std::clamp(n, 1, kMaxBuckets);
    // A chosen sample with the last break at or before it: a sample that is
    // not finite, not later than the one before or past the gap after it.
    struct Chosen {
        int32_t index;
        int32_t last_break;
    };
    // first, last, lowest, highest; index -1 empty
    Chosen slots[kMaxBuckets][4];
    float lows[kMaxBuckets], highs[kMaxBuckets];
    // Only the first entry's index marks a bucket as empty; the rest of its entries, and its low
    // and high, are not set until a sample lands there.
    for (int32_t b = 0; b < nb; ++b) slots[b][0].index = -1;

    const double start = window.start_ms;
    const double end = window.end_ms;
    // At least 1 ms, so an empty or reversed window does not divide by zero.
    const double span = std::max(end - start, 1.0);
    // A gap of zero or less turns the gap rule off: no distance exceeds infinity.
    const double gap = window.gap_ms > 0.0 ? window.gap_ms : kInf;
    const auto first_in = std::partition_point(samples.begin(), samples.end(),
                                               [&](const SeriesSample& s) { return s.t < start; });
    size_t i = size_t(first_in - samples.begin());
    // Takes one sample before the window as well, so the segment that crosses the left edge has
    // its left point. It lands in bucket 0, and add_ribbon cuts the segment at the edge.
    if (i > 0) --i;
    int32_t last_break = -1;
    double previous_t = 0.0;
    // The bucket being filled lives here and goes back to `slots` when a
    // sample lands in another one (times out of order may return to it).
    int32_t current = -1;
    Chosen c[4] = {};
    float low = 0.0f, high = 0.0f;
    const auto store = [&] {
        if (current < 0) return;
        std::copy(c, c + 4, slots[current]);
        lows[current] = low;
        highs[current] = high;
    };
    for (const size_t first = i; i < samples.size(); ++i) {
        const SeriesSample& s = samples[i];
        const bool finite = std::isfinite(s.v);
        // The first sample read has no predecessor to measure a gap from.
        if (i > first) {
            const double dt = s.t - previous_t;
            // The break is noted at the later sample. With a gap of 3000 ms and samples at 1000,
            // 2000 and 6000, the third is 4000 ms late and becomes a break. The negated test also
            // catches a NaN time.
            if (!finite || !(dt > 0.0) || dt > gap) last_break = int32_t(i);
        }
        previous_t = s.t;
        double f = (s.t - start) / span;
        f = f >= 0.0 ? std::min(f, 1.0) : 0.0;  // NaN as the start
        // Scaling by nb - 1 leaves the last bucket to samples at or past the end. With 5 buckets
        // over 1000 ms, offsets 0 to 249 go to bucket 0, 250 to bucket 1 and 1000 to bucket 4.
        const int32_t b = int32_t(f * (nb - 1));
        const Chosen here{int32_t(i), last_break};
        if (b != current) {
            store();
            current = b;
            if (slots[b][0].index < 0) {
                // The first sample of a bucket stands for its first, lowest and highest until
                // others replace it; the last is set below for each sample.
                c[0] = c[2] = c[3] = here;
                low = high = s.v;
            } else {
                std::copy(slots[b], slots[b] + 4, c);
                low = lows[b];
                high = highs[b];
            }
        }
        c[1] = here;
        // A low or high that is not finite gives way to the first finite value, and such a sample
        // cannot replace a finite one. The strict comparison keeps the earlier of two equal
        // values.
        const bool lower = finite && (!std::isfinite(low) || low > s.v);
        const bool higher = finite && (!std::isfinite(high) || high < s.v);
        c[2] = lower ? here : c[2];
        low = lower ? s.v : low;
        c[3] = higher ? here : c[3];
        high = higher ? s.v : high;
        // Stops only after taking the sample at or past the end, which gives the segment crossing
        // the right edge its right point.
        if (s.t >= end) break;
    }
    store();

    int32_t previous = -1;
    bool previous_finite = false;
    for (int32_t b = 0; b < nb; ++b) {
        Chosen* slot = slots[b];
        if (slot[0].index < 0) continue;
        // in index order; entries of one index are the same
        const auto order = [&](int x, int y) {
            if (slot[y].index < slot[x].index) std::swap(slot[x], slot[y]);
        };
        // Five compare-and-swap steps sort four entries. Indices 7, 12, 9, 8 become 7, 12, 8, 9,
        // then 7, 9, 8, 12 and finally 7, 8, 9, 12.
        order(0, 1);
        order(2, 3);
        order(0, 2);
        order(1, 3);
        order(1, 2);
        for (int k = 0; k < 4; ++k) {
            const int32_t idx = slot[k].index;
            // The same sample can fill several roles; sorting has put the repeats side by side. A
            // bucket of equal values thus yields just its first and last sample.
            if (idx == previous) continue;
            // Connected when no break lies after the previous point up to
            // this one (times out of order leave nothing between them).
            const bool connected =
                previous >= 0 && previous_finite && (idx < previous || slot[k].last_break <= previous);
            const SeriesSample& s = samples[size_t(idx)];
            out.push_back(RibbonPoint{s.t, double(s.v), uint8_t(connected ? 1 : 0)});
            previous = idx;
            // Points that are not finite are emitted too, so the next point must be told not to
            // join them.
            previous_finite = std::isfinite(s.v);
        }
    }
}

std::vector<RibbonPoint> bucket_series(std::span<const SeriesSample> samples, const ChartWindow& window,
                                       int32_t n) {
    // Allocates on each call; draw uses the other form to reuse the storage of its points.
    std::vector<RibbonPoint> out;
    bucket_series(samples, window, n, out);
    return out;
}

HistoryView3d::HistoryView3d() {
    // The same angles, yaw 5 and pitch 26, are written out in draw, which fits the lane spacing to
    // them.
    orbit.default_yaw = 5.0;
    orbit.default_pitch = 26.0;
    orbit.yaw_target = 5.0;
    orbit.pitch = 26.0;
    orbit.zoom = 1.0;
}

// ---- camera and projection ------------------------------------------------

HistoryCamera HistoryView3d::camera(const HistoryLayout& L, double yaw, double pitch, double t) {
    // Sets the direction, target, perspective and depth range only. Scale and offsets keep their
    // defaults so that draw can measure the projected box first and then fit it to the plot.
    HistoryCamera c;
    c.cos_yaw = std::cos(yaw * kPi / 180.0);
    c.sin_yaw = std::sin(yaw * kPi / 180.0);
    c.cos_pitch = std::cos(pitch * kPi / 180.0);
    c.sin_pitch = std::sin(pitch * kPi / 180.0);
    c.target_x = 500.0;
    // The target rises with the tilt from the floor to half the height, as the ribbons are almost
    // flat when the view is.
    c.target_y = L.height / 2.0 * t;
    c.target_z = L.depth / 2.0;
    const double along = 1000.0 + 2.0 * L.margin;
    // Half the diagonal of the box with its margins, so the box lies within r of its centre
    // however the camera turns.
    const double r = 0.5 * std::sqrt(L.height * L.height + along * along + L.depth * L.depth);
    // At full tilt the eye is 1 / k = 2.4 r from the target. At t = 0, k is 0 and the projection
    // is parallel, so the flat view has no perspective.
    c.k = std::clamp(t, 0.0, 1.0) / (2.4 * r);
    c.near = -1.1 * r;
    c.far = 1.1 * r;
    return c;
}

ScreenPoint HistoryView3d::project(const HistoryCamera& c, const Vec3& p) {
    // Splits the point into right, up and view components around the target, then divides by a
    // depth factor that is 1 at the target. At full tilt a point 1.2 r nearer the eye has w = 0.5
    // and appears twice as large. patch_matrix and screen_ray must keep to the same formula, or
    // meshes, labels and picking drift apart.
    const Vec3 d = sub(p, target_of(c));
    const double X = dot(d, right_of(c));
    const double Y = dot(d, up_of(c));
    const double Z = dot(d, view_of(c));
    // The floor keeps a point at or behind the eye from dividing by zero or flipping over.
    const double w = std::max(1.0 + c.k * Z, 0.05);
    return {c.offset_x + c.scale * X / w, c.offset_y - c.scale * Y / w, Z};
}

bool HistoryView3d::faces_camera(const HistoryCamera& c, const Vec3& point, const Vec3& n) {
    const Vec3 view = view_of(c);
    if (c.k > 0.0) {
        // With perspective the answer depends on where the face is, so the eye's position is
        // worked out; in a parallel view the direction alone decides.
        const Vec3 eye = sub(target_of(c), mul(view, 1.0 / c.k));
        return dot(sub(eye, point), n) > 0.0;
    }
    return dot(view, n) < 0.0;
}

std::array<double, 4> HistoryView3d::projected_bounds(const HistoryCamera& c, const HistoryLayout& L, double h) {
    // Left, top, right and bottom, starting from values that any corner replaces. Straight edges
    // stay straight on screen, so the eight corners are enough.
    std::array<double, 4> b{1e18, 1e18, -1e18, -1e18};
    for (double x : {-L.margin, 1000.0 + L.margin}) {
        for (double y : {0.0, h}) {
            for (double z : {0.0, L.depth}) {
                const ScreenPoint s = project(c, {x, y, z});
                b[0] = std::min(b[0], s.x);
                b[1] = std::min(b[1], s.y);
                b[2] = std::max(b[2], s.x);
                b[3] = std::max(b[3], s.y);
            }
        }
    }
    return b;
}

void HistoryView3d::patch_matrix(const HistoryCamera& c, bool homogeneous, float width, float height,
                                 float out[16]) {
    const double W = width;
    const double H = height;
    // Clip depth runs from -1 or from 0 depending on the graphics API; either way a twentieth of
    // the range stays free at both ends.
    const double z_lo = homogeneous ? -0.9 : 0.05;
    const double z_hi = homogeneous ? 0.9 : 0.95;
    const double r = c.far > c.near ? c.far - c.near : 1.0;
    // Each clip component as aX X + aY Y + aZ Z + a1 of the view components.
    const double cx = 2.0 * c.offset_x / W - 1.0;
    const double cy = 1.0 - 2.0 * c.offset_y / H;
    double zZ, z1;
    // With almost no perspective the two reciprocals below are nearly equal and their difference
    // is mostly rounding error, so depth is mapped linearly.
    if (c.k * r < 0.001) {
        zZ = (z_hi - z_lo) / r;
        z1 = z_lo - c.near * zZ;
    } else {
        // Chosen so that depth after the division is b - a / (1 + kZ): z_lo at the near distance
        // and z_hi at the far one.
        const double a = (z_hi - z_lo) / (1.0 / (1.0 + c.k * c.near) - 1.0 / (1.0 + c.k * c.far));
        const double b = a / (1.0 + c.k * c.near) + z_lo;
        zZ = b * c.k;
        z1 = b - a;
    }
    const double rows[4][4] = {
        {2.0 * c.scale / W, 0.0, cx * c.k, cx},
        {0.0, 2.0 * c.scale / H, cy * c.k, cy},
        {0.0, 0.0, zZ, z1},
        {0.0, 0.0, c.k, 1.0},
    };
    const Vec3 right = right_of(c), up = up_of(c), view = view_of(c), target = target_of(c);
    for (int row = 0; row < 4; ++row) {
        // Turns each row from view components into world x, y and z. The last element of the row
        // takes the camera target off, since project works relative to it.
        const Vec3 coeff = add(add(mul(right, rows[row][0]), mul(up, rows[row][1])), mul(view, rows[row][2]));
        // Stored column by column: element [column * 4 + row].
        out[0 * 4 + row] = float(coeff.x);
        out[1 * 4 + row] = float(coeff.y);
        out[2 * 4 + row] = float(coeff.z);
        out[3 * 4 + row] = float(rows[row][3] - dot(coeff, target));
    }
}

Ray HistoryView3d::screen_ray(const HistoryCamera& c, double x, double y) {
    // Undoes project for the plane through the target, where w is 1 and a screen distance is just
    // scale times a world distance.
    const double a = (x - c.offset_x) / c.scale;
    const double b = (c.offset_y - y) / c.scale;
    const Vec3 across = add(mul(right_of(c), a), mul(up_of(c), b));
    // The direction from the eye through that point, as the eye sits at target - view / k. With k
    // = 0 it is the view direction, the same for each pixel.
    return {add(target_of(c), across), normalize3(add(view_of(c), mul(across, c.k)))};
}

// ---- state, input and picking ---------------------------------------------

bool HistoryView3d::tilted() const { return orbit.tilt() > 0.0 || orbit.tilt_running(); }

void HistoryView3d::set_active(bool on) {
    // The tilt is given no duration until set_animated has been called once, nor while motion is
    // off.
    orbit.set_tilt(on, configured && motion ? kTiltSeconds : 0.0);
    // A drag must not live on into the flat view, where on_pointer stops handling moves and
    // releases.
    if (!on) dragging = 0;
}

void HistoryView3d::set_animated(bool on) {
    motion = on ? 1 : 0;
    configured = 1;
    if (on) return;
    // Switching motion off also ends what is under way: the tilt is set again to its nearer end
    // with no duration, and each lane is retargeted to the place it was already heading for.
    orbit.set_tilt(orbit.tilt_target >= 0.5, 0.0);
    orbit.advance(1.0);
    for (HistorySeriesState& s : states) s.slot.retarget(s.slot.to, 0.0);
}

bool HistoryView3d::tick(double dt) {
    bool running = orbit.advance(dt);
    // The advance has to stand left of the ||: the other way round, a running orbit would keep the
    // lanes from moving.
    for (HistorySeriesState& s : states) running = s.slot.advance(dt) || running;
    return running;
}

bool HistoryView3d::is_animating() const {
    if (orbit.tilt_running() || orbit.yaw_running()) return true;
    return std::any_of(states.begin(), states.end(), [](const HistorySeriesState& s) { return s.slot.running(); });
}

bool HistoryView3d::on_pointer(const zt_pointer_event& e) {
    // Tests the target, not the current tilt, so input is refused as soon as the view is told to
    // go flat, even while it still looks tilted.
    if (orbit.tilt_target < 0.5) return false;
    switch (e.type) {
        case ZT_POINTER_DOWN:
            // A drag has to begin inside the plot, but its moves are not tested against it and may
            // go on outside.
            if (e.button != ZT_BUTTON_PRIMARY || !rect_contains(plot_rect, e.x, e.y)) return false;
            dragging = 1;
            drag_last[0] = e.x;
            drag_last[1] = e.y;
            return true;
        case ZT_POINTER_MOVE:
            if (!dragging) return false;
            orbit.drag(double(e.x) - drag_last[0], double(e.y) - drag_last[1]);
            drag_last[0] = e.x;
            drag_last[1] = e.y;
            return true;
        case ZT_POINTER_UP:
        case ZT_POINTER_LEAVE:
        case ZT_POINTER_CANCEL: {
            // The event counts as handled only when it ended a drag, so other releases stay free
            // for the caller.
            const bool was = dragging != 0;
            dragging = 0;
            return was;
        }
        case ZT_POINTER_WHEEL:
            if (!rect_contains(plot_rect, e.x, e.y) || e.wheel == 0.0f) return false;
            orbit.zoom_by(e.wheel);
            return true;
        default:
            return false;
    }
}

bool HistoryView3d::on_key(const zt_key_event& e) { return orbit_stage_key(orbit, e, motion); }

bool HistoryView3d::pick(float x, float y, zt_view_hit& hit) const {
    // Works on the camera, plot and segments that the last draw left behind, so hits agree with
    // what is on screen.
    if (!tilted() || !rect_contains(plot_rect, x, y)) return false;
    const Ray ray = screen_ray(view_camera, x, y);
    double best = kInf;
    bool found = false;
    for (const RibbonPick& p : picks) {
        // A series without a metric has nothing to report, and it does not hide ribbons behind it
        // either.
        if (p.metric_id < 0) continue;
        const Vec3 f0{p.c0.x, 0.0, p.c0.z}, f1{p.c1.x, 0.0, p.c1.z};
        const Vec3 f2{p.c2.x, 0.0, p.c2.z}, f3{p.c3.x, 0.0, p.c3.z};
        // Two triangles each for the top and the two long sides, which run down to the floor at f0
        // to f3. The end caps are not tested.
        const Vec3 tris[6][3] = {{p.c0, p.c1, p.c2}, {p.c0, p.c2, p.c3}, {p.c0, f0, f1},
                                 {p.c0, f1, p.c1},   {p.c3, p.c2, f2},   {p.c3, f2, f3}};
        for (const auto& tri : tris) {
            const double t = ray_triangle(ray, tri[0], tri[1], tri[2]);
            // Written negated so that the NaN of a miss is skipped as well. The smallest parameter
            // is the surface nearest the eye.
            if (!(t < best)) continue;
            best = t;
            found = true;
            const double hx = ray.origin.x + ray.direction.x * t;
            // Time runs along x alone, so the x of the hit gives the place in the segment on the
            // sides as well as on top. A quarter of the way from value 20 to value 40 reports 25.
            const double f = std::clamp((hx - p.c0.x) / (p.c1.x - p.c0.x), 0.0, 1.0);
            hit = zt_view_hit{};
            hit.kind = ZT_HIT_METRIC;
            hit.metric = p.metric_id;
            hit.sub = p.sub_index;
            hit.pid = 0;
            hit.value = p.value_start + (p.value_end - p.value_start) * f;
            hit.t_ms = int64_t(p.t_start + (p.t_end - p.t_start) * f);
        }
    }
    return found;
}

// ---- lane order -----------------------------------------------------------

void HistoryView3d::sync_series(std::span<const HistorySeries> series, std::span<const double> levels) {
    // Gives each series a lane that changes as little as possible from draw to draw. Series are
    // matched with the last call's states by label, gathered into groups, ordered with a margin
    // against flicker and then numbered from 0. Afterwards order[p] is the index of the series in
    // lane p, while states stays in series order.
    const size_t n = std::min(series.size(), levels.size());
    // The new states are built beside the old ones and swapped in at the end, since the old ones
    // are searched meanwhile.
    next_states_.resize(n);
    matched_.assign(n, 0);
    for (HistorySeriesState& old : states) old.taken = 0;
    for (size_t i = 0; i < n; ++i) {
        HistorySeriesState& next = next_states_[i];
        next.slot = Tween{};
        for (HistorySeriesState& old : states) {
            if (old.taken || old.label != series[i].label) continue;
            // Each old state is handed on once, so two series with the same label pair up in order
            // instead of sharing a lane.
            old.taken = 1;
            next.slot = old.slot;
            matched_[i] = 1;
            break;
        }
        next.label.assign(series[i].label);
        next.taken = 0;
    }
    states.swap(next_states_);

    // Groups by sub_index, numbered by first appearance.
    group_of_.assign(n, -1);
    groups_.clear();
    for (size_t i = 0; i < n; ++i) {
        // Series with the same sub_index form a group and get neighbouring lanes; a negative one
        // makes a group of its own. Sub-indices 0, 0, -1, 1, 0 give groups 0, 0, 1, 2, 0.
        if (series[i].sub_index >= 0) {
            for (size_t j = 0; j < i; ++j) {
                if (series[j].sub_index == series[i].sub_index) {
                    group_of_[i] = group_of_[j];
                    break;
                }
            }
        }
        if (group_of_[i] < 0) {
            group_of_[i] = int32_t(groups_.size());
            groups_.push_back(Group{});
        }
        Group& g = groups_[size_t(group_of_[i])];
        g.top = std::max(g.top, levels[i]);
        if (matched_[i]) {
            g.known = true;
            // A group's old place is the lowest lane that one of its matched members was heading
            // for.
            g.previous = std::min(g.previous, states[i].slot.to);
        }
    }
    levels_.assign(levels.begin(), levels.begin() + std::ptrdiff_t(n));
    order_groups();

    // Members of each group in the group order.
    order.clear();
    for (int32_t g : group_order_) {
        members_.clear();
        for (size_t i = 0; i < n; ++i) {
            // Series seen before come first, in their old lane order; newcomers are then slotted
            // in by level.
            if (group_of_[i] == g && matched_[i]) members_.push_back(int32_t(i));
        }
        stable_insertion_sort(
            members_, [&](int32_t a, int32_t b) { return states[size_t(a)].slot.to < states[size_t(b)].slot.to; });
        for (size_t i = 0; i < n; ++i) {
            if (group_of_[i] != g || matched_[i]) continue;
            auto at = std::find_if(members_.begin(), members_.end(),
                                   [&](int32_t m) { return levels_[size_t(m)] < levels_[i]; });
            // Goes before the first member with a lower level, or to the end; equal levels leave
            // the newcomer behind.
            members_.insert(at, int32_t(i));
        }
        for (size_t pass = 0; pass < members_.size(); ++pass) {
            bool swapped = false;
            for (size_t j = 1; j < members_.size(); ++j) {
                // Only neighbours are compared, so levels 0.50, 0.60, 0.70 stay in that order
                // although the ends differ by more than the margin.
                if (levels_[size_t(members_[j])] > levels_[size_t(members_[j - 1])] + kReorderMargin) {
                    std::swap(members_[j], members_[j - 1]);
                    swapped = true;
                }
            }
            if (!swapped) break;
        }
        order.insert(order.end(), members_.begin(), members_.end());
    }

    for (size_t p = 0; p < order.size(); ++p) {
        const size_t i = size_t(order[p]);
        Tween& slot = states[i].slot;
        const double target = double(p);
        if (!matched_[i]) {
            // A new series appears in its lane at once; there is no old lane for it to slide from.
            slot = Tween{target, target, 0.0, 0.0};
        } else if (slot.to != target) {
            // Reached only when the target lane has changed, so a slide under way is not restarted
            // on each draw.
            slot.retarget(target, motion ? kSlotSeconds : 0.0);
        }
    }
}

void HistoryView3d::order_groups() {
    // The same three steps as for the members of a group: known groups in their old order, new
    // ones put in by their highest level, then neighbours swapped when the margin is exceeded.
    group_order_.clear();
    for (size_t g = 0; g < groups_.size(); ++g) {
        if (groups_[g].known) group_order_.push_back(int32_t(g));
    }
    stable_insertion_sort(group_order_, [&](int32_t a, int32_t b) {
        return groups_[size_t(a)].previous < groups_[size_t(b)].previous;
    });
    for (size_t g = 0; g < groups_.size(); ++g) {
        if (groups_[g].known) continue;
        auto at = std::find_if(group_order_.begin(), group_order_.end(),
                               [&](int32_t o) { return groups_[size_t(o)].top < groups_[g].top; });
        group_order_.insert(at, int32_t(g));
    }
    for (size_t pass = 0; pass < group_order_.size(); ++pass) {
        bool swapped = false;
        for (size_t j = 1; j < group_order_.size(); ++j) {
            if (groups_[size_t(group_order_[j])].top > groups_[size_t(group_order_[j - 1])].top + kReorderMargin) {
                std::swap(group_order_[j], group_order_[j - 1]);
                swapped = true;
            }
        }
        if (!swapped) break;
    }
}

// ---- mesh batches ---------------------------------------------------------

MeshBatch& HistoryView3d::find_or_add_batch(const Color& c) {
    // Newest first: a ribbon's colours are the last added. A colour has at
    // most one batch in use, so the order finds the same one.
    for (size_t i = batches_in_use_; i-- > 0;) {
        // An exact comparison is enough because stepped_shade rounds the light, so faces of about
        // the same slope get the very same colour.
        const float* k = batches[i].color;
        if (k[0] == c.r && k[1] == c.g && k[2] == c.b && k[3] == c.a) return batches[i];
    }
    // Batches past batches_in_use_ are left from earlier submits and keep their storage. Adding
    // one may move the vector, so a returned reference holds only until the next call.
    if (batches_in_use_ == batches.size()) batches.emplace_back();
    MeshBatch& b = batches[batches_in_use_++];
    b.color[0] = c.r;
    b.color[1] = c.g;
    b.color[2] = c.b;
    b.color[3] = c.a;
    b.vertices.clear();
    b.indices.clear();
    return b;
}

// Vertices are stored as fractions of a box that submit_batches describes with the same limits;
// change both together. With margin 20, x = 500 becomes 520 / 1040 = 0.5.
float HistoryView3d::unit_u(double x) const { return float((x + layout_.margin) / (1000.0 + 2.0 * layout_.margin)); }

float HistoryView3d::unit_v(double z) const { return float(z / layout_.depth); }

// Uses ceiling_, which draw_frame_geometry sets, so no quad may be added before that has run.
// Heights above it are cut off.
float HistoryView3d::unit_w(double y) const { return float(std::clamp(y / ceiling_, 0.0, 1.0)); }

void HistoryView3d::add_quad(const Color& colour, const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& p3) {
    add_unit_quad(colour, {UnitPoint{unit_u(p0.x), unit_v(p0.z), unit_w(p0.y)},
                           UnitPoint{unit_u(p1.x), unit_v(p1.z), unit_w(p1.y)},
                           UnitPoint{unit_u(p2.x), unit_v(p2.z), unit_w(p2.y)},
                           UnitPoint{unit_u(p3.x), unit_v(p3.z), unit_w(p3.y)}});
}

void HistoryView3d::add_unit_quad(const Color& colour, const std::array<UnitPoint, 4>& corners) {
    // A quad without alpha costs nothing; in the fully flat view this drops the floor, wall, grid
    // and shadows.
    if (!(colour.a > 0.0f)) return;
    MeshBatch& b = find_or_add_batch(colour);
    const size_t base = b.vertices.size();
    // A full batch drops the quad, as its indices would no longer fit 16 bits.
    if (base + 4 >= kBatchVertexLimit) return;
    // Written in place: a quad staged on the stack and copied over stalls
    // on reading back what was just stored in smaller pieces.
    b.vertices.resize(base + 4);
    MeshVertex* out = b.vertices.data() + base;
    for (const UnitPoint& c : corners) {
        out->position[0] = c.u;
        out->position[1] = c.v;
        out->position[2] = c.w;
        out->normal[0] = 1.0f;
        ++out;
    }
    const size_t first = b.indices.size();
    b.indices.resize(first + 6);
    uint16_t* index = b.indices.data() + first;
    // Triangles 0-1-2 and 2-3-0, so callers must pass the corners in order around the quad.
    for (const size_t k : {0, 1, 2, 2, 3, 0}) *index++ = uint16_t(base + k);
}

bool HistoryView3d::submit_batches(const RenderContext& ctx) {
    // One instance holds the box that the unit coordinates refer to; only its colour changes from
    // batch to batch.
    PatchInstance instance;
    instance.rect[0] = float(-layout_.margin);
    instance.rect[1] = 0.0f;
    instance.rect[2] = float(1000.0 + layout_.margin);
    instance.rect[3] = float(layout_.depth);
    instance.height[0] = 0.0f;
    instance.height[1] = float(ceiling_);
    const float clip[4] = {plot_rect.x, plot_rect.y, plot_rect.x + plot_rect.w, plot_rect.y + plot_rect.h};
    bool all = true;
    for (size_t i = 0; i < batches_in_use_; ++i) {
        const MeshBatch& b = batches[i];
        instance.fill = Color{b.color[0], b.color[1], b.color[2], b.color[3]};
        // A refused mesh does not stop the others, but the result tells draw_ribbons that the
        // ribbon is incomplete.
        if (!b.indices.empty() && !ctx.renderer.mesh(instance, b.vertices, b.indices, clip)) all = false;
    }
    batches_in_use_ = 0;
    return all;
}

Color HistoryView3d::stepped_shade(const Color& k, double light) {
    // Rounds the light to steps of 0.05, which keeps the number of colours, and so of batches,
    // small.
    const double q = std::round(light / 0.05) * 0.05;
    // Light above 1 mixes in white, at most 60 %: 1.20 gives 0.20 * 1.4 = 28 % white. Below 1 the
    // colour is darkened; alpha is kept in both cases.
    if (q > 1.0) return with_alpha(lerp_color(k, Color{1, 1, 1, 1}, std::min((q - 1.0) * 1.4, 0.6)), k.a);
    const double s = std::max(q, 0.0);
    return Color{float(k.r * s), float(k.g * s), float(k.b * s), k.a};
}

Color HistoryView3d::shade_face(const Color& k, const Vec3& n, double extra) const {
    // Runs from 0.46 for a face turned away to 1.12 for one facing the light. The latter is
    // rounded to 1.10 and mixes in 14 % white. High contrast uses one level for each direction.
    const double light = high_contrast_ ? 0.78 : std::max(dot(n, light_), 0.0) * 0.66 + 0.46;
    return stepped_shade(k, light + extra);
}

double HistoryView3d::lane_centre(size_t state) const {
    // Takes the index of a series, not of a lane. The slot is fractional while a lane slides; at
    // slot 1 with spacing 50 and margin 20 the centre is 95.
    return (states[state].slot.value() + 0.5) * layout_.spacing + layout_.margin;
}

// ---- the draw -------------------------------------------------------------

int32_t HistoryView3d::legend_rows(const RenderContext& ctx, const Rect& rect) const {
    const float lh_label = ctx.line_height(scaled_text_style(ctx, 2, 11.0f, 0.0f));
    const float lh_tick = ctx.line_height(scaled_text_style(ctx, 5, 10.0f, 0.0f));
    // What is left of the height under the plot's margins and time labels, in one-line rows. With
    // height 200 and line heights 13 and 14 it is (200 - 21 - 6) / 17, so 10 rows.
    const double rows = std::trunc((rect.h - (lh_tick + 8.0f) - 6.0f) / (lh_label + 3.0f));
    return int32_t(std::clamp(std::isfinite(rows) ? rows : 1.0, 1.0, double(kMaxSeries)));
}

float HistoryView3d::legend_row_width(const RenderContext& ctx, const HistorySeries& s) const {
    // 13 is the 7 wide swatch plus a gap of 6, and the value follows 7 after the label;
    // draw_legend places them by the same numbers. Depends on the styles and row flags that draw
    // has set.
    float first = ctx.text_width(s.label, label_style_) + 13.0f;
    if (inline_values_ && !s.value_text.empty()) first += ctx.text_width(s.value_text, value_style_) + 7.0f;
    float second = 0.0f;
    if (two_line_rows_) second = ctx.text_width(inline_values_ ? s.detail : s.value_text, tick_style_) + 13.0f;
    return std::max(first, second);
}

// Draws the whole chart in an order where each step needs the one before: points give levels,
// levels give lanes, the legend's width limits the plot, the plot sets the lane spacing, and the
// spacing sets the camera. The camera, layout and picks stay behind for pick until the next draw.
void HistoryView3d::draw(const RenderContext& ctx, const Rect& rect, const ChartWindow& window,
                         std::span<const HistorySeries> list) {
    // 1-2: size and styles
    picks.clear();
    // The picks are already cleared here, so a chart too small to draw cannot be hit through its
    // old ribbons.
    if (list.empty() || rect.w < 100.0f || rect.h < 24.0f) return;
    label_style_ = scaled_text_style(ctx, 2, 11.0f, 0.0f);
    value_style_ = scaled_text_style(ctx, 5, 11.0f, 0.0f);
    tick_style_ = scaled_text_style(ctx, 5, 10.0f, 0.0f);
    lh_label_ = ctx.line_height(label_style_);
    lh_tick_ = ctx.line_height(tick_style_);
    high_contrast_ = ctx.theme.high_contrast != 0;
    plot_rect = Rect{rect.x, rect.y + 2.0f, rect.w, rect.h - lh_tick_ - 12.0f};
    plot_width = std::max(rect.w, 1.0f);
    if (plot_rect.h < 24.0f) return;

    // 3-5: series, buckets, points and levels
    const size_t n = std::min(list.size(), size_t(kMaxSeries));
    const std::span<const HistorySeries> series = list.first(n);
    t_ = std::clamp(orbit.tilt(), 0.0, 1.0);
    // The legend starts to fade in at a tilt of 0.35 and is full at 1; a tilt of 0.675 gives 0.5.
    blend_ = float(std::clamp((t_ - 0.35) / 0.65, 0.0, 1.0));
    const int64_t avail = gfx::getAvailTransientIndexBuffer(32768, false);
    // Limits the buckets to the index space left in this frame. With 32768 indices free and 8
    // series it is 32168 / (84 * 8 + 24), so 46 buckets.
    const int64_t budget = std::max<int64_t>((avail - kIndexReserve) / (kIndicesPerBucketSeries * int64_t(n) +
                                                                        kIndicesPerBucket),
                                             1);
    // One bucket per 8 physical pixels of width, between 16 and 64: 400 pixels give 50, 800 give
    // 64.
    const double wanted = std::clamp(std::trunc(double(plot_rect.w) * ctx.scale / 8.0), 16.0, 64.0);
    const int32_t buckets = int32_t(std::min<double>(wanted, double(budget)));
    points.resize(n);
    levels_.resize(n);
    for (size_t i = 0; i < n; ++i) {
        std::vector<RibbonPoint>& pts = points[i];
        pts.clear();
        const HistorySeries& s = series[i];
        // Without samples or a positive scale the series keeps its lane and legend row but gets no
        // points, and the division by the scale below is not reached.
        if (s.samples != nullptr && s.scale > 0.0) bucket_series(*s.samples, window, buckets, pts);
        double sum = 0.0;
        int count = 0;
        for (const RibbonPoint& p : pts) {
            // Leaves out the extra point that bucket_series takes from before the window, so it
            // has no say in the lane order.
            if (!std::isfinite(p.value) || p.t_ms < window.start_ms) continue;
            sum += std::clamp(p.value / s.scale, 0.0, 1.0);
            ++count;
        }
        // The mean height of the drawn points, 0..1; a series with none counts as 0.
        levels_[i] = count > 0 ? sum / count : 0.0;
    }

    // 6: lanes
    depths_.assign(levels_.begin(), levels_.end());  // sync_series reuses levels_
    sync_series(series, depths_);

    // 7: legend measurement
    two_line_rows_ = (lh_label_ + lh_tick_ + 4.0f) * float(n) <= plot_rect.h;
    float widest_inline = 0.0f;
    for (const HistorySeries& s : series) {
        float w = ctx.text_width(s.label, label_style_) + 13.0f;
        if (!s.value_text.empty()) w += ctx.text_width(s.value_text, value_style_) + 7.0f;
        widest_inline = std::max(widest_inline, w);
    }
    // Values stand beside the labels only while the widest row takes at most 30 % of the width;
    // otherwise they move to the second line, if there is one. Both flags must be set before
    // legend_row_width is called.
    inline_values_ = widest_inline <= 0.3f * rect.w;
    float widest_row = 0.0f;
    for (const HistorySeries& s : series) widest_row = std::max(widest_row, legend_row_width(ctx, s));
    legend_width_ = std::min(0.34f * rect.w, widest_row);

    // 8: lane spacing fitted with fixed angles
    const double legend_space = (legend_width_ + 16.0) * blend_;
    const double aspect = std::max(plot_rect.h - 16.0, 1.0) / std::max(plot_rect.w - legend_width_ - 32.0, 1.0);
    double lo = 6.0;
    double hi = std::min(900.0 / double(n), 260.0);
    // Halves the range until the projected box has the plot's proportions: wider spacing makes the
    // box taller while its length stays near 1000. Eighteen halvings of at most 254 units leave
    // about 0.001. The fixed angles keep the spacing steady while the user turns the view.
    for (int step = 0; step < 18; ++step) {
        const double mid = (lo + hi) / 2.0;
        const HistoryLayout L = make_history_layout(mid, int32_t(n));
        const auto b = projected_bounds(camera(L, 5.0, 26.0, 1.0), L, 2.0 * mid);
        if (bounds_height(b) / bounds_width(b) < aspect) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    layout_ = make_history_layout(lo, int32_t(n));

    // 9-10: camera and screen fit
    const double yaw = orbit.yaw() * t_;
    const double pitch = 90.0 + (orbit.pitch - 90.0) * t_;
    view_camera = camera(layout_, yaw, pitch, t_);
    // The ribbons grow from 2 % of their height to all of it as the view tilts.
    effective_height_ = layout_.height * (0.02 + 0.98 * t_);
    const auto B = projected_bounds(view_camera, layout_, effective_height_);
    const ScreenPoint p0 = project(view_camera, {0.0, 0.0, layout_.depth / 2.0});
    const ScreenPoint p1 = project(view_camera, {1000.0, 0.0, layout_.depth / 2.0});
    // Tells which way time runs on screen: 1 with the newest end on the right, 0 with it on the
    // left. Close to end-on it passes smoothly between them, so the chart slides over instead of
    // jumping when the legend changes sides.
    direction_ = std::clamp(2.0 * (p1.x - p0.x) / std::max(std::hypot(p1.x - p0.x, p1.y - p0.y), 1e-9) + 0.5, 0.0, 1.0);
    const Rect V{float(plot_rect.x + legend_space * (1.0 - direction_) + 8.0), plot_rect.y + 8.0f,
                 float(std::max(plot_rect.w - legend_space - 16.0, 1.0)), std::max(plot_rect.h - 16.0f, 1.0f)};
    // The zoom comes after the fit, so a zoomed chart may exceed the plot; the meshes are clipped
    // to it.
    const double k = std::max(std::min(V.h / bounds_height(B), V.w / bounds_width(B)), 1e-6) * orbit.zoom;
    view_camera.scale = k;
    // B was measured at the default scale, so its centre is multiplied by k before being moved to
    // the middle of V.
    view_camera.offset_x = rect_center_x(V) - (B[0] + B[2]) * k / 2.0;
    view_camera.offset_y = rect_center_y(V) - (B[1] + B[3]) * k / 2.0;

    // 11: the meshes' patch view
    MapRenderer& renderer = ctx.renderer;
    // What is queued so far belongs to the screen view and has to go out before the view changes.
    renderer.flush(&ctx.text);
    PatchView pv;
    patch_matrix(view_camera, gfx::getCaps()->homogeneousDepth, ctx.width, ctx.height, pv.matrix);
    pv.three_d = 1;
    // Ambient light only: the shading is already in the colours from shade_face.
    pv.ambient = 1.0f;
    pv.diffuse = 0.0f;
    pv.wall_outline = 0.0f;
    pv.pixels_per_unit = float(k * ctx.scale);
    renderer.patch_view = pv;

    // 12-13: floor, wall, grid, shadows and ribbons
    draw_frame_geometry(ctx);
    draw_ribbons(ctx, window, series);

    // 14: back to screen space for the labels
    renderer.flush(&ctx.text);
    renderer.patch_view = PatchView::screen(ctx.width, ctx.height, ctx.scale);

    // 15-16
    if (blend_ > 0.01f) draw_legend(ctx, rect, series);
    draw_time_labels(ctx, rect, window);
}

void HistoryView3d::draw_frame_geometry(const RenderContext& ctx) {
    const ResolvedTheme& theme = ctx.theme;
    const double s = layout_.spacing;
    const double m = layout_.margin;
    const double D = layout_.depth;
    const double He = effective_height_;
    const double t = t_;
    // A small step that keeps stacked layers apart in depth: time lines lie 1 step above the
    // floor, shadows 2 and 3, and the ribbons start at 5. At equal heights they would flicker
    // through each other.
    lift_ = std::max(s * 0.004, 0.05);
    const double e = lift_;
    // High enough for a ribbon at full scale, whose top is at He + 5 e; a lower ceiling would make
    // unit_w flatten it.
    ceiling_ = std::max(layout_.height, 1.0) * 1.02 + 5.0 * e;
    // The world length of one pixel at the target's depth, used for line widths.
    const double px = 1.0 / view_camera.scale;
    const Vec3 l = normalize3({-0.55, 0.72, 0.42});
    const double c = view_camera.cos_yaw, sn = view_camera.sin_yaw;
    // The light turns with the camera's yaw, so the same side of the screen stays lit however the
    // chart is turned.
    light_ = {c * l.x + sn * l.z, l.y, c * l.z - sn * l.x};

    const Color base = high_contrast_ ? theme.colors[0] : lerp_color(theme.colors[1], theme.colors[2], 0.75);
    const Color grid = times_alpha(theme.colors[3], high_contrast_ ? 0.9f : 0.85f);

    add_quad(scaled(base, t), {-m, 0, 0}, {1000 + m, 0, 0}, {1000 + m, 0, D}, {-m, 0, D});

    front_ = faces_camera(view_camera, {500, 0, D}, {0, 0, 1});
    // The wall stands on the side away from the viewer; draw_time_labels uses front_ for the
    // opposite edge.
    const double zw = front_ ? 0.0 : D;
    const double sign = front_ ? 1.0 : -1.0;
    const Color wall = high_contrast_ ? theme.colors[0] : lerp_color(theme.colors[1], theme.colors[2], 0.4);
    add_quad(scaled(wall, 0.9 * t), {-m, 0, zw}, {1000 + m, 0, zw}, {1000 + m, He, zw}, {-m, He, zw});
    // One step off the wall towards the viewer, so that the lines are not buried in it.
    const double zl = zw + sign * e;
    for (int j = 1; j <= 4; ++j) {
        const double y = j * He / 4.0;
        add_quad(scaled(grid, (j == 4 ? 1.0 : 0.6) * t), {-m, y - px, zl}, {1000 + m, y - px, zl},
                 {1000 + m, y, zl}, {-m, y, zl});
    }
    for (int j = 0; j <= 4; ++j) {
        // Lines at quarters of the window. The last one marks the newest end and is wider, in
        // another colour and pulled in by one pixel.
        const double x = std::clamp(250.0 * j, 0.0, 1000.0 - px);
        const double w = j == 4 ? 1.6 * px : px;
        const Color colour = j == 4 ? scaled(theme.colors[5], 0.8 * t) : scaled(grid, 0.7 * t);
        add_quad(colour, {x, e, 0}, {x + w, e, 0}, {x + w, e, D}, {x, e, D});
    }
    if (!high_contrast_) {
        const Color shadow{0, 0, 0, float(0.16 * t)};
        const Color core{0, 0, 0, float(0.26 * t)};
        for (size_t i = 0; i < states.size(); ++i) {
            // Shadows use the sliding lane centre and so move along with their ribbons. A dark
            // core within a wider, fainter patch gives a soft edge.
            const double zc = lane_centre(i);
            add_quad(shadow, {-m / 2, 2 * e, zc - 0.46 * s}, {1000 + m / 2, 2 * e, zc - 0.46 * s},
                     {1000 + m / 2, 2 * e, zc + 0.46 * s}, {-m / 2, 2 * e, zc + 0.46 * s});
            add_quad(core, {-0.2 * m, 3 * e, zc - 0.322 * s}, {1000 + 0.2 * m, 3 * e, zc - 0.322 * s},
                     {1000 + 0.2 * m, 3 * e, zc + 0.322 * s}, {-0.2 * m, 3 * e, zc + 0.322 * s});
        }
    }
    // Goes out before any ribbon is added, so the floor and shadows are drawn beneath them. The
    // result is not needed, as the frame has nothing to pick.
    submit_batches(ctx);
}

void HistoryView3d::draw_ribbons(const RenderContext& ctx, const ChartWindow& window,
                                 std::span<const HistorySeries> series) {
    depths_.resize(states.size());
    double zmin = kInf, zmax = -kInf;
    for (size_t i = 0; i < states.size(); ++i) {
        depths_[i] = project(view_camera, {500, 0, lane_centre(i)}).depth;
        zmin = std::min(zmin, depths_[i]);
        zmax = std::max(zmax, depths_[i]);
    }

    for (int32_t index : order) {
        const size_t i = size_t(index);
        if (points[i].size() < 2) continue;
        // The further a lane, the more its colour fades towards the floor's. At full tilt, depths
        // 100, 200 and 300 give 0, 0.17 and 0.34. A single lane gets none, which also avoids
        // dividing by zero.
        const double fog =
            !high_contrast_ && zmax > zmin ? (depths_[i] - zmin) * 0.34 * t_ / (zmax - zmin) : 0.0;
        const size_t noted = picks.size();
        add_ribbon(ctx, window, series[i], i, fog);
        // A ribbon that could not be submitted in full gives up its picks, so hits are not
        // reported where it may be missing.
        if (!submit_batches(ctx)) picks.resize(noted);
    }
}

void HistoryView3d::add_ribbon(const RenderContext& ctx, const ChartWindow& window, const HistorySeries& hs,
                               size_t i, double fog) {
    const std::vector<RibbonPoint>& pts = points[i];
    if (pts.size() < 2) return;
    const ResolvedTheme& theme = ctx.theme;
    const double s = layout_.spacing;
    const double e = lift_;
    const double He = effective_height_;
    const double px = 1.0 / view_camera.scale;
    const double start = window.start_ms;
    const double end = window.end_ms;
    const Color base = high_contrast_ ? theme.colors[0] : lerp_color(theme.colors[1], theme.colors[2], 0.75);
    const Color white{1, 1, 1, 1};
    const double zc = lane_centre(i);
    // The ribbon fills 46 % of its lane's spacing, which leaves gaps to see the lanes behind.
    const double z0 = zc - 0.23 * s, z1 = zc + 0.23 * s;
    const Color R = lerp_color(with_alpha(hs.color, 1.0f), base, fog);
    const bool side_hi = faces_camera(view_camera, {500, 0, z1}, {0, 0, 1});
    const bool side_lo = faces_camera(view_camera, {500, 0, z0}, {0, 0, -1});
    // Neither side shows when the eye's z lies between z0 and z1; the ribbon then has no rim.
    const bool sides = side_hi || side_lo;
    // The rim sits one step outside the visible side, or the side would cover it.
    const double zs = side_hi ? z1 + e : z0 - e;
    const Color hi_colour = shade_face(R, {0, 0, 1}, 0.0);
    const Color lo_colour = shade_face(R, {0, 0, -1}, 0.0);
    const Color start_colour = shade_face(R, {-1, 0, 0}, 0.0);
    // Extra light makes the cap at the newest end stand out.
    const Color end_colour = shade_face(R, {1, 0, 0}, 0.3);
    const Color edge = high_contrast_ ? theme.colors[4] : lerp_color(R, white, 0.45);
    const size_t last = pts.size() - 1;
    // Corners share their coordinates, so each is brought into the unit box
    // once per ribbon or segment.
    const float v0 = unit_v(z0), v1 = unit_v(z1), vs = unit_v(zs), w0 = unit_w(0.0);

    for (size_t j = 1; j <= last; ++j) {
        const RibbonPoint& P = pts[j - 1];
        const RibbonPoint& Q = pts[j];
        // Leaves a hole where the data has a break, and ensures that value_between gets two times
        // in order.
        if (!Q.connected || !std::isfinite(P.value) || !std::isfinite(Q.value) || !(Q.t_ms > P.t_ms)) continue;
        // Cuts the segment to the window and interpolates its ends. From value 10 at 900 ms to 30
        // at 1100 ms, a window starting at 1000 ms begins at 20.
        const double ta = std::max(P.t_ms, start);
        const double tb = std::min(Q.t_ms, end);
        if (!(tb > ta)) continue;
        const double va = value_between(P, Q, ta);
        const double vb = value_between(P, Q, tb);
        const double xa = (ta - start) * 1000.0 / (end - start);
        const double xb = (tb - start) * 1000.0 / (end - start);
        // Values beyond the scale stay at the top. The five steps lift even a zero value clear of
        // the floor and shadows.
        const double ya = std::clamp(va / hs.scale, 0.0, 1.0) * He + 5.0 * e;
        const double yb = std::clamp(vb / hs.scale, 0.0, 1.0) * He + 5.0 * e;

        // The slope's normal, pointing up because xb is greater than xa; steep rises and falls
        // thus catch the light differently.
        const Vec3 n = normalize3({-(yb - ya), xb - xa, 0.0});
        const Color top = high_contrast_ ? stepped_shade(R, 0.78 + 0.22 * std::max(n.y, 0.0))
                                         : shade_face(R, n, 0.0);
        const float ua = unit_u(xa), ub = unit_u(xb), wa = unit_w(ya), wb = unit_w(yb);
        add_unit_quad(top,
                      {UnitPoint{ua, v0, wa}, UnitPoint{ub, v0, wb}, UnitPoint{ub, v1, wb}, UnitPoint{ua, v1, wa}});
        if (side_hi) {
            add_unit_quad(hi_colour,
                          {UnitPoint{ua, v1, w0}, UnitPoint{ub, v1, w0}, UnitPoint{ub, v1, wb}, UnitPoint{ua, v1, wa}});
        }
        if (side_lo) {
            add_unit_quad(lo_colour,
                          {UnitPoint{ua, v0, w0}, UnitPoint{ua, v0, wa}, UnitPoint{ub, v0, wb}, UnitPoint{ub, v0, w0}});
        }
        if (sides) {
            // The rim is 1.6 pixels high below the top edge and stops at the floor for low values.
            const float wa_rim = unit_w(std::max(ya - 1.6 * px, 0.0)), wb_rim = unit_w(std::max(yb - 1.6 * px, 0.0));
            add_unit_quad(edge, {UnitPoint{ua, vs, wa_rim}, UnitPoint{ub, vs, wb_rim}, UnitPoint{ub, vs, wb},
                                 UnitPoint{ua, vs, wa}});
        }
        // A run begins at the first segment, after a break or at the window's left edge. Its cap
        // is added only when that end faces the viewer.
        if ((j == 1 || !P.connected || ta == start) && faces_camera(view_camera, {xa, 0, zc}, {-1, 0, 0})) {
            add_unit_quad(start_colour,
                          {UnitPoint{ua, v0, w0}, UnitPoint{ua, v0, wa}, UnitPoint{ua, v1, wa}, UnitPoint{ua, v1, w0}});
        }
        // The test for the last segment must come first, since there is no point after it to look
        // at.
        if ((j == last || !pts[j + 1].connected || tb == end) &&
            faces_camera(view_camera, {xb, 0, zc}, {1, 0, 0})) {
            add_unit_quad(end_colour,
                          {UnitPoint{ub, v0, w0}, UnitPoint{ub, v1, w0}, UnitPoint{ub, v1, wb}, UnitPoint{ub, v0, wb}});
        }
        if (j == last && sides) {
            const float u2 = unit_u(std::max(xb - 2.2 * px, 0.0));
            add_unit_quad(edge,
                          {UnitPoint{u2, vs, w0}, UnitPoint{ub, vs, w0}, UnitPoint{ub, vs, wb}, UnitPoint{u2, vs, wb}});
        }
        // Corners go around the top from c0 at the start and z0; pick relies on this order. The
        // values are kept unclamped, so a hit reports the real figure even where the ribbon is cut
        // at the top.
        picks.push_back(RibbonPick{{xa, ya, z0}, {xb, yb, z0}, {xb, yb, z1}, {xa, ya, z1}, ta, tb, va, vb,
                                   hs.metric_id, hs.sub_index});
    }
}

void HistoryView3d::draw_legend(const RenderContext& ctx, const Rect& rect, std::span<const HistorySeries> series) {
    const ResolvedTheme& theme = ctx.theme;
    const size_t n = series.size();
    const double s = layout_.spacing;
    const double He = effective_height_;
    const Rect& pr = plot_rect;
    const bool right = direction_ >= 0.5;

    anchors_.resize(n);
    double extreme = right ? -kInf : kInf;
    for (size_t i = 0; i < n; ++i) {
        const double zc = lane_centre(i);
        const ScreenPoint a = project(view_camera, {1000, 0.3 * He, zc});
        // The anchor is where the leader line meets the ribbon's newest end, 30 % up. It is held
        // within the plot, as zoom can push it outside.
        anchors_[i] = Anchor{int32_t(i), std::clamp(float(a.x), pr.x, pr.x + pr.w),
                             std::clamp(float(a.y), pr.y, pr.y + pr.h), 0.0f};
        for (double y : {0.0, He}) {
            for (double z : {zc - 0.23 * s, zc + 0.23 * s}) {
                const double x = project(view_camera, {1000 + layout_.margin / 2, y, z}).x;
                // The outermost screen position of the newest ends, so the legend can stand clear
                // of all ribbons.
                extreme = right ? std::max(extreme, x) : std::min(extreme, x);
            }
        }
    }
    const float row_h = two_line_rows_ ? lh_tick_ + lh_label_ + 4.0f : lh_label_ + 3.0f;
    // Rows in the order of their anchors keep the leader lines from crossing needlessly.
    stable_insertion_sort(anchors_, [](const Anchor& a, const Anchor& b) { return a.y < b.y; });
    for (size_t k = 0; k < n; ++k) {
        anchors_[k].top = anchors_[k].y - lh_label_ / 2.0f;
        // First pass, downwards: each row is pushed below the one before. Row height 20 and tops
        // 100, 105, 190 give 100, 120, 190.
        if (k > 0) anchors_[k].top = std::max(anchors_[k].top, anchors_[k - 1].top + row_h);
    }
    for (size_t k = n; k-- > 0;) {
        const float limit = k + 1 < n ? anchors_[k + 1].top : pr.y + pr.h;
        // Second pass, upwards from the bottom edge: with the plot ending at 200, the last row
        // moves to 180 and the others already have room.
        anchors_[k].top = std::min(anchors_[k].top, limit - row_h);
    }
    // The rows were pushed out at the top, so there are too many for the height; they are spread
    // evenly from the top instead, no closer than one label line.
    if (n > 0 && anchors_[0].top < pr.y) {
        const float step = std::max(pr.h / float(n), lh_label_);
        for (size_t k = 0; k < n; ++k) anchors_[k].top = pr.y + float(k) * step;
    }

    const float W_L = legend_width_;
    // The right edge of a legend on the left side; the next line is the left edge of one on the
    // right. Both are clamped so that the full legend width stays inside the chart.
    const float x_right_edge = std::clamp(float(extreme - 10.0), rect.x + W_L, rect.x + rect.w);
    const float x_left_edge = std::clamp(float(extreme + 10.0), rect.x, rect.x + rect.w - W_L);
    const TextClip clip{rect.x, rect.y, rect.x + rect.w, rect.y + rect.h};
    const float a = blend_;
    for (const Anchor& row : anchors_) {
        const HistorySeries& hs = series[size_t(row.series)];
        const float y = row.top;
        const float xL = right ? x_left_edge : x_right_edge - std::min(legend_row_width(ctx, hs), W_L);
        const Color text = high_contrast_ ? theme.colors[4] : hs.color;
        const float ex = right ? xL - 3.0f : x_right_edge + 3.0f;
        const float ey = y + lh_label_ / 2.0f;
        // A row right beside its ribbon needs no leader line.
        if (std::hypot(ex - row.x, ey - row.y) > 6.0f) {
            ctx.renderer.line(scaled(hs.color, 0.55 * a), row.x, row.y, ex, ey, 1.0f);
        }
        ctx.renderer.rect(scaled(hs.color, a), Color{}, nullptr, xL, y + (lh_label_ - 7.0f) / 2.0f, 7.0f, 7.0f, 2.0f,
                          0.0f);
        ctx.text.draw(label_style_, hs.label, scaled(text, a), clip, xL + 13.0f, y);
        if (inline_values_ && !hs.value_text.empty()) {
            const float label_w = ctx.text_width(hs.label, label_style_);
            ctx.text.draw(value_style_, hs.value_text, scaled(theme.colors[4], a), clip, xL + 20.0f + label_w, y);
        }
        if (two_line_rows_) {
            // The second line holds the detail when the value is already beside the label, and the
            // value otherwise.
            const std::string& second = inline_values_ ? hs.detail : hs.value_text;
            const Color& colour = theme.colors[inline_values_ ? 5 : 4];
            ctx.text.draw(tick_style_, second, scaled(colour, a), clip, xL + 13.0f, y + lh_label_ + 1.0f);
        }
    }
}

void HistoryView3d::draw_time_labels(const RenderContext& ctx, const Rect& rect, const ChartWindow& window) {
    // The floor edge nearest the viewer, opposite the wall.
    const double zl = front_ ? layout_.depth : 0.0;
    const double sx_old = project(view_camera, {0, 0, zl}).x;
    const double sx_now = project(view_camera, {1000, 0, zl}).x;
    const float y = rect.y + rect.h - lh_tick_;
    const Color& colour = ctx.theme.colors[5];
    const TextClip clip{rect.x, rect.y, rect.x + rect.w, rect.y + rect.h};
    char oldest[32];
    history_oldest_label((window.end_ms - window.start_ms) / 1000.0, oldest, sizeof oldest);
    const Rect& pr = plot_rect;
    // Seen nearly end-on, the two labels would run into each other, so one caption such as
    // "History: -5 min to now" replaces them.
    if (!(std::fabs(sx_old - sx_now) >= 80.0 * ctx.text_scale)) {
        char caption[64];
        std::snprintf(caption, sizeof caption, "History: %s to now", oldest);
        ctx.text.draw(tick_style_, caption, colour, clip, pr.x, y);
        return;
    }
    const float old_x = std::clamp(float(sx_old), pr.x, pr.x + pr.w);
    const float now_x = std::clamp(float(sx_now), pr.x, pr.x + pr.w);
    // Both labels extend inwards from their ends of the floor edge; when the chart is turned so
    // that time runs leftwards, the alignments swap.
    if (sx_now > sx_old) {
        ctx.text.draw(tick_style_, oldest, colour, clip, old_x, y);
        draw_text_right(ctx, tick_style_, "now", colour, clip, now_x, y);
    } else {
        draw_text_right(ctx, tick_style_, oldest, colour, clip, old_x, y);
        ctx.text.draw(tick_style_, "now", colour, clip, now_x, y);
    }
}

}  // namespace zt::view
