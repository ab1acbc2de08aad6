// The memory rings: model intake, animation, picking, input and drawing.
#include "scenes/memory_rings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <utility>

#include "scenes/chart_helpers.h"
#include "view/map_renderer.h"
#include "view/map_text.h"
#include "view/render_context.h"
#include "view/theme.h"

namespace zt::view {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTurn = 2.0 * kPi;
constexpr double kUp = -kPi / 2.0;  // angles run clockwise on the screen
constexpr double kPulseSeconds = 1.2;
// A later sector replaces the current best in pick only when it is nearer by more than this, so on
// equal distances the sector drawn first wins.
constexpr double kTieDistance = 0.000001;
// Anything narrower is not drawn and leaves no sector to pick.
constexpr double kMinSpan = 0.0001;
// One past the last part index (4). The inner ring's hit is also ZT_HIT_METRIC, so its sub-index
// must stay outside 0 to 4 or it would be taken for a composition part.
constexpr int32_t kInnerRingSub = 5;
// Logical units and radians the quick reach test gives away.
constexpr double kReachSlack = 0.001;
constexpr const char* kDash = "\xE2\x80\x93";  // –

constexpr const char* kDetailedNames[kMemoryParts] = {"App memory", "Wired", "Compressed", "Cached files", "Free"};
// Tried in this order when the hub's value is too wide at size 22; the list must run from large to
// small because the first size that fits is taken.
constexpr float kValueSizes[] = {17.0f, 16.0f, 15.0f, 14.0f, 13.0f};

// Kind, sub-index and pid name a sector; metric and value may change.
bool same_sector(const zt_view_hit& a, const zt_view_hit& b) {
    // For a process slice, sub is its position among the drawn slices, so a stored hover matches
    // only while both the pid and that position stay the same.
    return a.kind == b.kind && a.sub == b.sub && a.pid == b.pid;
}

// Fixes the order of the packed floats: ring holds inner radius, outer radius, start angle and
// span; height holds bottom, top, outline width and style. Geometry stays in double until it is
// narrowed here.
void append_patch(MapRenderer& out, double inner, double outer, double start, double span, double bottom, double top,
                  const Color& fill, const Color& outline, float outline_width, float style = 0.0f) {
    PatchInstance& p = out.patches.emplace_back();
    p.ring[0] = float(inner);
    p.ring[1] = float(outer);
    p.ring[2] = float(start);
    p.ring[3] = float(span);
    p.height[0] = float(bottom);
    p.height[1] = float(top);
    p.height[2] = outline_width;
    p.height[3] = style;
    p.fill = fill;
    p.outline = outline;
}

RingSector sector_shape(double cx, double cz, double inner, double outer, double start, double span, double bottom,
                        double top) {
    return RingSector{cx, cz, inner, outer, start, span, bottom, top};
}

// Where a ray can meet the rings at all: the distances from the centre and
// the angles its path covers between the lowest and the highest face. A
// cheap, generous test that spares the exact one most sectors.
struct RayReach {
    // While false, the reach says nothing about the ray and may_meet lets every sector through to
    // the exact test.
    bool bounded = false;
    double cx = 0.0, cz = 0.0;
    double near = 0.0, far = 0.0;  // distance range from the centre
    bool has_arc = false;
    double arc_start = 0.0, arc_span = 0.0;

    bool may_meet(const RingSector& s) const {
        // The distances are measured from one centre, so a sector around another centre cannot be
        // ruled out. Exact comparison works because draw gives its sectors the very same centre
        // values.
        if (!bounded || s.cx != cx || s.cz != cz) return true;
        if (s.outer < near - kReachSlack || s.inner > far + kReachSlack) return false;
        if (!has_arc || s.sweep >= kTurn) return true;
        // Two arcs overlap when the start of one lies inside the other, so both offsets are
        // brought into one turn and tested. With a sector from 0 spanning 1 and a ray arc from
        // -0.2 spanning 0.3, into is about 6.08 and fails, but back is 0.2 and passes.
        const double a = std::remainder(arc_start - s.start, kTurn);
        const double into = a < 0.0 ? a + kTurn : a;
        const double b = std::remainder(s.start - arc_start, kTurn);
        const double back = b < 0.0 ? b + kTurn : b;
        return into <= s.sweep + kReachSlack || back <= arc_span + kReachSlack;
    }
};

RayReach ray_reach(const Ray& ray, double cx, double cz, double lowest, double highest) {
    RayReach r;
    const Vec3& o = ray.origin;
    const Vec3& d = ray.direction;
    // A ray nearly parallel to the ground has no usable crossing with the two height planes. The
    // negated comparisons also catch NaN and an inverted height range; each of these returns an
    // unbounded reach, which culls nothing.
    if (!(std::fabs(d.y) > 1e-9) || !(highest >= lowest)) return r;
    const double t0 = (lowest - o.y) / d.y, t1 = (highest - o.y) / d.y;
    const double ax = o.x + t0 * d.x - cx, az = o.z + t0 * d.z - cz;
    const double bx = o.x + t1 * d.x - cx, bz = o.z + t1 * d.z - cz;
    const double ex = bx - ax, ez = bz - az;
    const double len2 = ex * ex + ez * ez;
    // Position along the ground path, 0 to 1, of the point closest to the centre. For a path from
    // (-3, 4) to (3, 4), k is 18/36 = 0.5, so near is 4 and far is 5. A vertical ray has a path of
    // zero length and takes k = 0 to avoid dividing by zero.
    const double k = len2 > 0.0 ? std::clamp(-(ax * ex + az * ez) / len2, 0.0, 1.0) : 0.0;
    r.bounded = true;
    r.cx = cx;
    r.cz = cz;
    r.near = std::hypot(ax + k * ex, az + k * ez);
    // The point of a straight segment farthest from the centre is one of its ends, so two
    // distances are enough.
    r.far = std::max(std::hypot(ax, az), std::hypot(bx, bz));
    // A path clear of the centre sees less than half a turn of it.
    if (r.near > kReachSlack) {
        const double a0 = std::atan2(az, ax);
        // The remainder picks the shorter way round, which is the true one for a straight path
        // that misses the centre. A negative delta moves the start back so that the span is
        // positive: a0 = 1 with delta = -0.4 becomes an arc from 0.6 spanning 0.4.
        const double delta = std::remainder(std::atan2(bz, bx) - a0, kTurn);
        r.has_arc = true;
        r.arc_start = delta >= 0.0 ? a0 : a0 + delta;
        r.arc_span = std::fabs(delta);
    }
    return r;
}

}  // namespace

// The empty name of a part the Windows model lacks makes draw_hover_card skip its card. In the
// detailed model an index past the end falls back to the last name.
const char* memory_part_name(uint32_t part, bool windows_model) {
    if (windows_model) {
        if (part == 0) return "In use";
        if (part == 4) return "Available";
        return "";
    }
    return kDetailedNames[std::min(part, kMemoryParts - 1)];
}

Color memory_part_color(const ResolvedTheme& theme, uint32_t part) {
    return theme.colors[part <= 3 ? 24 + part : 28];
}

const char* pressure_level_name(int32_t level) {
    switch (level) {
        case 0: return "Normal";
        case 1: return "Warning";
        case 2: return "Critical";
        default: return kDash;
    }
}

MemoryRings::MemoryRings() {
    camera.default_yaw = -20.0;
    camera.default_pitch = 46.0;
    camera.yaw_target = -20.0;
    camera.pitch = 46.0;
    camera.zoom = 1.0;
}

// Sets targets only; advance moves the shares and draw reads their current values. The animate
// flag gates nothing but the pulse, while the shares follow anim_s whatever the flag says.
void MemoryRings::rebuild(MemoryModel next, bool animate, double anim_s) {
    model = std::move(next);

    double total = model.total;
    // Without a usable total (zero, negative or NaN) the sum of the parts stands in, so the ring
    // still closes. The substitute serves the fractions here and is not written back to
    // model.total.
    if (!(total > 0.0)) {
        total = 0.0;
        for (double v : model.part_values) total += finite_or_zero(v);
    }
    const auto fraction = [total](double bytes) {
        return total > 0.0 && std::isfinite(bytes) ? std::clamp(bytes / total, 0.0, 1.0) : 0.0;
    };
    for (uint32_t i = 0; i < kMemoryParts; ++i) part_shares[i].retarget(fraction(model.part_values[i]), anim_s);
    in_use_tween.retarget(std::isfinite(model.in_use_share) ? std::clamp(model.in_use_share, 0.0, 1.0) : 0.0, anim_s);

    // Mark and sweep: every slice starts unseen, the rows that get a slice mark theirs, and the
    // rest head for zero. Under the Windows model nothing is marked, so slices left from the
    // detailed model fade out.
    for (MemoryProcessSector& s : process_sectors) s.seen = 0;
    if (!model.windows_model) {
        const double part0 = finite_or_zero(model.part_values[0]);
        double sum = 0.0;
        const size_t rows = std::min(model.processes.size(), kMaxProcessSlices);
        for (size_t r = 0; r < rows; ++r) {
            const MemoryProcessRow& row = model.processes[r];
            // The slices may not add up to more than the first part they are cut from. With a part
            // of 10 and rows of 6, 3 and 2 the sums are 6, 9 and 11, so the first two get slices.
            sum += row.bytes;
            // Cut at the first row that overflows the part, even when a
            // later, smaller one would still fit.
            if (sum > part0) break;
            // Matching by pid keeps a process in its existing place when the ranking changes, so
            // slices do not swap positions; a new pid goes to the end.
            auto it = std::find_if(process_sectors.begin(), process_sectors.end(),
                                   [&](const MemoryProcessSector& s) { return s.pid == row.pid; });
            if (it == process_sectors.end()) {
                process_sectors.emplace_back();
                // Taken afresh because emplace_back may reallocate the vector and invalidate the
                // old iterator.
                it = process_sectors.end() - 1;
                it->pid = row.pid;
            }
            it->name = row.name;
            it->bytes = row.bytes;
            it->seen = 1;
            it->share.retarget(fraction(row.bytes), anim_s);
        }
    }
    for (MemoryProcessSector& s : process_sectors) {
        if (!s.seen) s.share.retarget(0.0, anim_s);
    }
    // A slice that is gone from the model stays until its tween has stopped. Removal happens only
    // here, so a fully faded slice may wait for the next rebuild; draw passes over it because its
    // span is below kMinSpan.
    std::erase_if(process_sectors, [](const MemoryProcessSector& s) { return !s.seen && !s.share.running(); });

    // Only a rise from a known level pulses: 0 to 1 or 1 to 2 does, while 2 to 1 and the first
    // reading after unknown (-1) do not.
    if (animate && last_pressure_level >= 0 && model.pressure_level > last_pressure_level) {
        pulse = Tween{1.0, 0.0, 0.0, kPulseSeconds};
    }
    last_pressure_level = model.pressure_level;
}

bool MemoryRings::advance(double dt) {
    bool running = camera.advance(dt);
    // The |= matters: it calls advance on every tween, whereas a short-circuiting || would stop at
    // the first running one and freeze the others.
    for (Tween& t : part_shares) running |= t.advance(dt);
    running |= in_use_tween.advance(dt);
    for (MemoryProcessSector& s : process_sectors) running |= s.share.advance(dt);
    running |= pulse.advance(dt);
    return running;
}

bool MemoryRings::pick(zt_view_hit& out, float x, float y) const {
    out = zt_view_hit{};
    // Both the viewport and the sectors come from the last draw, so before the first draw there is
    // nothing to hit. The check also guards the front() below.
    if (!rect_contains(viewport, x, y) || sectors.empty()) return false;
    const Ray ray = pose.unproject(x, y);
    // All sectors of one draw share a centre, so the first one can supply it for the quick test.
    const view::RingSector& first = sectors.front().shape;
    const RayReach reach = ray_reach(ray, first.cx, first.cz, lowest_, highest_);
    double best = std::numeric_limits<double>::infinity();
    const RingSector* found = nullptr;
    for (const RingSector& s : sectors) {
        if (!reach.may_meet(s.shape)) continue;
        double t = 0.0;
        if (ray_ring_sector_hit(ray.origin, ray.direction, s.shape, t) && t < best - kTieDistance) {
            best = t;
            found = &s;
        }
    }
    if (found == nullptr) return false;
    out = found->hit;
    return true;
}

bool MemoryRings::on_pointer(const zt_pointer_event& e, uint8_t) {
    // Runs before the hover is handled, so a move can turn the camera and change the hover in one
    // event; if the hover stays the same, the answer still reports the turn.
    const bool turned = orbit_drag_pointer(camera, viewport, e, dragging, last_x, last_y);
    switch (e.type) {
        case ZT_POINTER_MOVE: {
            zt_view_hit fresh;
            // The result can be ignored because a miss leaves the hit zeroed, and storing that
            // clears the hover.
            pick(fresh, e.x, e.y);
            if (same_sector(fresh, hover)) return turned;
            hover = fresh;
            return true;
        }
        case ZT_POINTER_LEAVE:
            if (hover.kind == ZT_HIT_NONE) return false;
            hover = zt_view_hit{};
            return true;
        default:
            return turned;
    }
}

const MemoryRings::RingSector* MemoryRings::find_sector(const zt_view_hit& hit) const {
    if (hit.kind == ZT_HIT_NONE) return nullptr;
    for (const RingSector& s : sectors) {
        if (same_sector(s.hit, hit)) return &s;
    }
    return nullptr;
}

void MemoryRings::draw(const RenderContext& ctx, const Rect& vp, const Rect& clip) {
    const ResolvedTheme& theme = ctx.theme;
    const Color* c = theme.colors;
    MapRenderer& out = ctx.renderer;
    viewport = vp;
    const double t = std::clamp(camera.tilt(), 0.0, 1.0);
    // The solids' heights shrink to nothing as the tilt goes to 0. These offsets then keep the
    // layers apart: tracks and hub at 0.06, sectors at 0.12, halo at 0.24. In full tilt they
    // vanish and the real heights take over.
    const double u = 1.0 - t;
    const bool three_d = camera.tilt() > 0.0 || camera.tilt_running();

    // Half the shorter side less a margin of 4, so a 300 by 200 viewport gives 96. The floor of 10
    // keeps R positive in a tiny viewport, since R is divided by below.
    const double R = std::max(std::min(vp.w, vp.h) * 0.5 - 4.0, 10.0);
    const double cx = vp.x + vp.w * 0.5, cy = vp.y + vp.h * 0.5;
    centre_x = cx;
    centre_y = cy;
    radius = R;
    // The ground plane uses screen coordinates, with z in the role of screen y. The bounds follow
    // the shapes below: the plinth reaches down 0.07 R and out to 1.04 R, and a part holding
    // everything rises to (0.0175 + 0.035 + 0.55) R = 0.6025 R. Change them together.
    pose = camera.pose(SceneBounds{cx - R, cy - R, cx + R, cy + R, -0.07 * R, 0.6025 * R, 1.04 * R}, vp);
    const Vec3 ring_centre{cx, 0.0, cy};
    out.patch_view = patch_lighting(pose, three_d, &ring_centre, ctx.width, ctx.height, ctx.scale);
    sectors.clear();

    const bool hc = theme.high_contrast != 0;
    const float scale = ctx.scale;
    const float hs = hc ? scale : 0.0f;
    const Color none;
    const Color border = hc ? c[4] : c[3];
    const Color track = hc ? c[0] : lerp_color(c[1], c[2], 0.55);
    const Color track_line = hc ? c[3] : none;
    const Color shape_line = hc ? c[4] : none;
    // Angle of a gap 2 units wide at the outer ring's middle radius, (0.71 + 1) / 2 = 0.855 R. At
    // R = 100 that is about 0.0234 radians.
    const double g = 2.0 / (0.855 * R);

    // Base: plinth (eased in over the first 40 % of the tilt), tracks, hub.
    const double k = std::clamp(t / 0.4, 0.0, 1.0);
    // Smoothstep: a tilt of 0.2 gives k = 0.5 and opacity 0.5, and from 0.4 on the plinth is
    // opaque. In the flat view the opacity is 0 and no plinth is queued.
    const float a = float(k * k * (3.0 - 2.0 * k));
    if (a > 0.0f) {
        append_patch(out, 0.0, 1.04 * R, 0.0, kTurn, -0.07 * R * t, 0.0, with_alpha(lerp_color(c[0], c[1], 0.6), a),
                     with_alpha(border, a), scale);
    }
    const double base = 0.06 * u;
    // The tracks use the same radii as the sectors laid on them, 0.71 R to R and 0.545 R to 0.635
    // R, so each pair has to change together.
    append_patch(out, 0.71 * R, R, 0.0, kTurn, base, base + 0.0175 * R * t, track, track_line, hs);
    append_patch(out, 0.545 * R, 0.635 * R, 0.0, kTurn, base, base + 0.0175 * R * t, track, track_line, hs);
    append_patch(out, 0.0, 0.49 * R, 0.0, kTurn, base, base + 0.02 * R * t, hc ? c[0] : lerp_color(c[1], c[0], 0.35),
                 hc ? c[3] : with_alpha(c[3], 0.6f), scale);

    // Composition sectors clockwise from the top.
    const double layer = 0.12 * u;
    double cursor = kUp;
    for (uint32_t i = 0; i < kMemoryParts; ++i) {
        const double s = std::max(part_shares[i].value(), 0.0);
        const double sweep = kTurn * s;
        // Written as a negation so that a NaN share is skipped along with an empty one.
        if (!(sweep > 0.0)) continue;
        // Half the gap comes off each side. A sector no wider than three gaps keeps its full
        // width, or the gap would eat most of it: at R = 100 a 1 % share spans 0.063 radians,
        // below the limit of 0.070.
        const double gap = sweep > 3.0 * g ? g : 0.0;
        const double a0 = cursor + gap / 2.0, a1 = cursor + sweep - gap / 2.0;
        // Part 4, the free or available memory, stays a low slab of 0.0525 R whatever its share.
        // The others grow with theirs: a share of 0.4 gives (0.0175 + 0.035 + 0.22) R = 0.2725 R.
        const double h = i == 4 ? 0.0175 * R + 0.035 * R : 0.0175 * R + R * (0.035 + 0.55 * s);
        const double bottom = layer + 0.0175 * R * t, top = layer + h * t;
        const Color fill = memory_part_color(theme, i);
        const Color outline = i == 4 ? border : shape_line;
        const float outline_w = i == 4 ? scale : hs;
        double from = a0;
        if (i == 0 && !process_sectors.empty()) {
            int32_t n = 0;
            for (const MemoryProcessSector& p : process_sectors) {
                // A slice's span is its share of the whole turn, capped at what is left of the
                // part. While the tweens run, the slices may briefly ask for more than the part
                // has; those past its end come out with no width and are skipped.
                const double w = std::min(a1 - from, kTurn * std::max(p.share.value(), 0.0));
                if (w <= kMinSpan) continue;
                const double pgap = w > 3.0 * g ? g : 0.0;
                append_patch(out, 0.71 * R, R, from, w - pgap, bottom, top,
                             lerp_color(fill, c[4], n % 2 == 0 ? 0.3 : 0.14), shape_line, hs);
                RingSector& rs = sectors.emplace_back();
                // The solid for picking starts at layer, below the drawn bottom, so it also takes
                // in the thickness of the track under the slice.
                rs.shape = sector_shape(cx, cy, 0.71 * R, R, from, w - pgap, layer, top);
                rs.hit = zt_view_hit{ZT_HIT_PROCESS, -1, n, p.pid, p.bytes, 0};
                // Moves by the full width including the gap, so the gap falls after the slice and
                // the next one still starts at its proper angle.
                from += w;
                ++n;
            }
        }
        // What the slices leave of the first part, or the whole of any other part. The hit carries
        // the value of the entire part even when only the remainder is drawn.
        if (a1 - from > kMinSpan) {
            append_patch(out, 0.71 * R, R, from, a1 - from, bottom, top, fill, outline, outline_w);
            RingSector& rs = sectors.emplace_back();
            rs.shape = sector_shape(cx, cy, 0.71 * R, R, from, a1 - from, layer, top);
            const double value = finite_or_zero(model.part_values[i]);
            rs.hit = zt_view_hit{ZT_HIT_METRIC, model.part_ids[i], int32_t(i), 0, value, 0};
        }
        // Adds the sweep before gaps were taken off, so gaps do not shift the following parts.
        cursor += sweep;
    }

    // Inner ring and the pressure halo around it.
    const double v = std::clamp(in_use_tween.value(), 0.0, 1.0);
    if (v > 0.0) {
        const double h_in = 0.0175 * R + R * (0.035 + 0.3 * v);
        const Color heat = heat_color(theme, v);
        append_patch(out, 0.545 * R, 0.635 * R, kUp, kTurn * v, layer + 0.0175 * R * t, layer + h_in * t, heat,
                     shape_line, hs);
        RingSector& rs = sectors.emplace_back();
        rs.shape = sector_shape(cx, cy, 0.545 * R, 0.635 * R, kUp, kTurn * v, layer, layer + h_in * t);
        rs.hit = zt_view_hit{ZT_HIT_METRIC, model.share_id, kInnerRingSub, 0, v, 0};
        const double p = std::clamp(pulse.value(), 0.0, 1.0);
        // As p falls from 1 to 0 the halo widens and fades while its inner edge stays put. At R =
        // 100 and p = 0.5 it runs from 64.5 to 68.5 with opacity 0.375. It adds no sector, so the
        // pointer cannot hit it.
        if (p > 0.001) {
            const double y = 0.24 * u + h_in * t;
            append_patch(out, 0.635 * R + 1.0, 0.635 * R + 2.0 + 0.06 * R * (1.0 - p), 0.0, kTurn, y, y,
                         with_alpha(heat, float(0.75 * p)), none, 0.0f);
        }
    }

    // Looked up among the sectors just rebuilt, so a hover whose sector is gone gets no outline.
    // The top is raised by 0.02 to keep the outline from coinciding with the sector's own face.
    if (const RingSector* hovered = find_sector(hover)) {
        const view::RingSector& sh = hovered->shape;
        append_patch(out, sh.inner, sh.outer, sh.start, sh.sweep, sh.bottom, sh.top + 0.02, none, c[6], 2.0f * scale,
                     patch_style_code(0, true, 0.0f));
    }

    // Estimates the screen area from 16 points around the rim, one every 22.5 degrees, each
    // projected at two heights. The upper height is a fixed fraction of R and does not follow the
    // tallest sector.
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (int step = 0; step < 16; ++step) {
        const double ang = step * kPi / 8.0;
        for (double y : {-0.07 * R * t, 0.31 * R * t + 0.12 * u}) {
            const ScreenPoint sp = pose.project(Vec3{cx + R * std::cos(ang), y, cy + R * std::sin(ang)});
            x0 = std::min(x0, sp.x);
            y0 = std::min(y0, sp.y);
            x1 = std::max(x1, sp.x);
            y1 = std::max(y1, sp.y);
        }
    }
    screen_bounds = Rect{float(x0), float(y0), float(x1 - x0), float(y1 - y0)};
    lowest_ = std::numeric_limits<double>::infinity();
    highest_ = -lowest_;
    for (const RingSector& s : sectors) {
        lowest_ = std::min(lowest_, s.shape.bottom);
        highest_ = std::max(highest_, s.shape.top);
    }

    draw_centre_texts(ctx, t, clip);
}

void MemoryRings::draw_centre_texts(const RenderContext& ctx, double t, const Rect& clip) {
    const ResolvedTheme& theme = ctx.theme;
    const double u = 1.0 - t;
    const double R = radius;
    // The same height as the top of the hub patch in draw, so the texts stay on its face at any
    // tilt.
    const ScreenPoint P = pose.project(Vec3{centre_x, 0.06 * u + 0.02 * R * t, centre_y});

    double used = 0.0;
    bool any = false;
    // Parts 0 to 2 count as used; cached and free do not. Unknown parts are left out, and the dash
    // appears only when none of the three is known.
    for (int i = 0; i < 3; ++i) {
        if (std::isfinite(model.part_values[i])) {
            used += model.part_values[i];
            any = true;
        }
    }
    value_text_ = any ? ctx.format_metric(used, 1, 0, true) : kDash;
    if (model.total > 0.0) {
        total_text_ = "of ";
        total_text_ += ctx.format_metric(model.total, 1, ZT_FORMAT_COMPACT, true);
    } else {
        total_text_.clear();
    }
    if (model.windows_model) {
        status_text_ = "In use ";
        status_text_ += ctx.format_metric(model.in_use_share, 0, 0, false);
    } else {
        status_text_ = "Pressure ";
        status_text_ += pressure_level_name(model.pressure_level);
    }

    const float ts = ctx.text_scale;
    // Room on the hub, whose radius is 0.49 R. The height shrinks with the tilt: at R = 100, scale
    // 1 and pitch_sin 0.72, W is 86 and H about 60.
    const double W = 2.0 * 0.49 * R * pose.scale - 12.0;
    const double H = 2.0 * 0.49 * R * pose.scale * pose.pitch_sin - 10.0;
    TextStyle value_style{6, 22.0f * ts, 0.0f};
    float vw = ctx.text_width(value_text_, value_style);
    if (vw > W) {
        bool fitted = false;
        for (float size : kValueSizes) {
            value_style.size = size * ts;
            vw = ctx.text_width(value_text_, value_style);
            if (vw <= W) {
                fitted = true;
                break;
            }
        }
        if (!fitted) {
            // Last resort; the value may still be wider than W here, and then show_value drops it.
            value_style.size = 12.0f * ts;
            vw = ctx.text_width(value_text_, value_style);
        }
    }
    const TextStyle total_style{0, 11.0f * ts, 0.0f};
    const TextStyle status_style{2, 11.0f * ts, 0.0f};
    const float Lv = ctx.line_height(value_style);
    const float Lt = ctx.line_height(total_style);
    const float Ls = ctx.line_height(status_style);
    const float tw = ctx.text_width(total_text_, total_style);
    const float sw = ctx.text_width(status_text_, status_style);
    const bool large = ts > 1.5f;
    const double room = 0.8 * H;

    // Each line needs the one above it, so the status goes first, then the total, then the value.
    // Up to a text scale of 1.5 the value is checked for width alone and the total simply follows
    // it; larger text must also fit the height. The status is checked both ways at any scale.
    const bool show_value = vw <= W && (!large || Lv <= room);
    const bool show_total = show_value && (!large || (tw <= W && Lt + Lv <= room));
    const bool show_status = show_total && sw <= W && Lt + Lv + Ls + 4.0 <= room;
    const float block = (show_value ? Lv : 0.0f) + (show_total ? Lt : 0.0f) + (show_status ? Ls + 4.0f : 0.0f);
    const float top = float(P.y) - block / 2.0f;
    const float px = float(P.x);
    const TextClip tc{clip.x, clip.y, clip.x + clip.w, clip.y + clip.h};
    if (show_value) ctx.text.draw(value_style, value_text_, theme.colors[4], tc, px - vw / 2.0f, top);
    if (show_total && !total_text_.empty()) {
        ctx.text.draw(total_style, total_text_, theme.colors[5], tc, px - tw / 2.0f, top + Lv);
    }
    if (show_status) {
        const int32_t level = model.pressure_level;
        const Color colour =
            level >= 2 ? heat_color(theme, 1.0) : level == 1 ? heat_color(theme, 0.7) : theme.colors[5];
        ctx.text.draw(status_style, status_text_, colour, tc, px - sw / 2.0f, top + Lv + Lt + 4.0f);
    }
}

void MemoryRings::draw_hover_card(const RenderContext& ctx, const Rect& bounds) {
    const RingSector* anchor = find_sector(hover);
    if (anchor == nullptr || dragging) return;
    const ResolvedTheme& theme = ctx.theme;
    const Color* c = theme.colors;
    const double total = model.total > 0.0 ? model.total : 1.0;

    const char* title = "";
    Color swatch;
    std::string& value = card_value_;
    std::string& detail = card_detail_;
    if (hover.kind == ZT_HIT_PROCESS) {
        // Name and bytes come from the kept slice, so the card shows the last rebuild's figures
        // and not the copy stored in the hover.
        const auto it = std::find_if(process_sectors.begin(), process_sectors.end(),
                                     [&](const MemoryProcessSector& s) { return s.pid == hover.pid; });
        if (it == process_sectors.end()) return;
        title = it->name.c_str();
        value = ctx.format_metric(it->bytes, 1, 0, true);
        detail = ctx.format_metric(it->bytes / total, 0, 0, false);
        char pid[32];
        std::snprintf(pid, sizeof pid, " of memory \xC2\xB7 pid %u", unsigned(it->pid));
        detail += pid;
        swatch = c[24];
    } else if (hover.sub == kInnerRingSub) {
        // Reads the tween's target, so the card shows the final figure while the ring is still
        // moving towards it.
        const double share = std::clamp(in_use_tween.to, 0.0, 1.0);
        if (model.windows_model) {
            title = "In-use physical memory share";
            value = ctx.format_metric(in_use_tween.to, 0, 0, false);
            detail = ctx.format_metric(1.0 - share, 0, 0, false);
            detail += " available";
        } else {
            title = "Memory pressure";
            value = model.pressure_level < 0 ? kDash : pressure_level_name(model.pressure_level);
            detail = ctx.format_metric(1.0 - share, 0, 0, false);
            detail += " available (the kernel's measure)";
        }
        swatch = heat_color(theme, in_use_tween.to);
    } else {
        const uint32_t part = uint32_t(std::clamp(hover.sub, 0, int32_t(kMemoryParts) - 1));
        title = memory_part_name(part, model.windows_model != 0);
        value = ctx.format_metric(hover.value, 1, 0, true);
        detail = ctx.format_metric(hover.value / total, 0, 0, false);
        detail += " of ";
        detail += ctx.format_metric(total, 1, ZT_FORMAT_COMPACT, true);
        swatch = memory_part_color(theme, part);
    }
    if (title[0] == '\0') return;

    const float ts = ctx.text_scale;
    const TextStyle title_style{2, 12.0f * ts, 0.0f};
    const TextStyle value_style{6, 14.0f * ts, 0.0f};
    const TextStyle detail_style{0, 11.0f * ts, 0.0f};
    const float lh_title = ctx.line_height(title_style);
    const float lh_value = ctx.line_height(value_style);
    const float lh_detail = ctx.line_height(detail_style);
    const float Lr = std::max(lh_value, lh_title);
    const float title_w = ctx.text_width(title, title_style);
    const float value_w = ctx.text_width(value, value_style);
    const float detail_w = ctx.text_width(detail, detail_style);
    // The 20 is padding of 10 on both sides. The 26 is 14 for the swatch and its gap, as the title
    // starts at x + 24, plus at least 12 between title and value.
    const float width = std::max(detail_w, title_w + 26.0f + value_w) + 20.0f;
    const float height = lh_detail + Lr + 20.0f;

    const view::RingSector& sh = anchor->shape;
    // The card hangs on the middle of the sector's outer top edge, projected with the pose of the
    // last draw, so draw has to run first in a frame.
    const double mid = sh.start + sh.sweep / 2.0;
    const ScreenPoint S =
        pose.project(Vec3{sh.cx + sh.outer * std::cos(mid), sh.top, sh.cz + sh.outer * std::sin(mid)});
    const float right = bounds.x + bounds.w, bottom = bounds.y + bounds.h;
    float x = float(S.x) + 12.0f;
    // Flips to the left of the anchor when the right side has no room.
    if (x + width > right - 4.0f) x = float(S.x) - width - 12.0f;
    float y = float(S.y) - height - 8.0f;
    // The inner max lets the left and top edges win when the card is larger than the bounds: with
    // bounds from 0 to 100 and a width of 120, the upper limit is max(4, -24) = 4, so x is 4.
    x = std::min(std::max(x, bounds.x + 4.0f), std::max(bounds.x + 4.0f, right - width - 4.0f));
    y = std::min(std::max(y, bounds.y + 4.0f), std::max(bounds.y + 4.0f, bottom - height - 4.0f));

    const bool hc = theme.high_contrast != 0;
    const Color none;
    MapRenderer& out = ctx.renderer;
    out.rect(hc ? c[0] : c[2], hc ? c[4] : c[3], nullptr, x, y, width, height, 8.0f, 1.0f);
    out.rect(swatch, hc ? c[4] : none, nullptr, x + 10.0f, y + 10.0f + (Lr - 8.0f) / 2.0f, 8.0f, 8.0f, 2.0f,
             hc ? 1.0f : 0.0f);
    ctx.text.draw(title_style, title, c[4], MapText::kNoClip, x + 24.0f, y + 10.0f + (Lr - lh_title) / 2.0f);
    ctx.text.draw(value_style, value, c[4], MapText::kNoClip, x + width - 10.0f - value_w,
                  y + 10.0f + (Lr - lh_value) / 2.0f);
    ctx.text.draw(detail_style, detail, c[5], MapText::kNoClip, x + 10.0f, y + 10.0f + Lr);
}

}  // namespace zt::view
