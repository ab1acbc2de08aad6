// The orbit camera: tweens, input, pose, projection and the picking tests.
#include "view/orbit_camera.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "view/easing.h"
#include "view/gfx/gfx.h"
#include "view/map_renderer.h"

namespace zt::view {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;
constexpr double kDegrees = kPi / 180.0;
// A sweep at least this large is a whole ring.
constexpr double kFullSweep = 6.283185306179586;
constexpr double kTiny = 1e-12;
constexpr double kSlack = 1e-9;
constexpr double kInf = std::numeric_limits<double>::infinity();

// Both callers come here only while their tween runs, so the duration is above 0 and the division
// is defined.
double progress(double elapsed, double duration) { return std::clamp(elapsed / duration, 0.0, 1.0); }

// Whether a point's angle about the sector's centre lies in its window.
bool in_window(const RingSector& s, double x, double z) {
    if (s.sweep >= kFullSweep) return true;
    double a = std::atan2(z - s.cz, x - s.cx) - s.start;
    // Brings the angle past the start into one turn, so a window may cross the place where atan2
    // jumps from pi to -pi. With start 3.0 and a point at -3.0, a is -6.0, floor gives -1, and a
    // becomes about 0.283, which lies inside a sweep of 0.5.
    a -= kTwoPi * std::floor(a / kTwoPi);
    return a <= s.sweep + kSlack;
}

}  // namespace

bool OrbitCamera::advance(double dt) {
    if (!(dt > 0.0)) dt = 0.0;
    if (yaw_running()) yaw_elapsed += dt;
    if (tilt_running()) tilt_elapsed += dt;
    // Asked after the steps were added, so the step that ends a tween already returns false, and
    // from then on yaw() and tilt() give the exact target.
    return yaw_running() || tilt_running();
}

double OrbitCamera::yaw() const {
    if (!yaw_running()) return yaw_target;
    return yaw_from + (yaw_target - yaw_from) * ease_out(progress(yaw_elapsed, yaw_duration));
}

double OrbitCamera::tilt() const {
    if (!tilt_running()) return tilt_target;
    return tilt_from + (tilt_target - tilt_from) * ease_in_out(progress(tilt_elapsed, tilt_duration));
}

void OrbitCamera::drag(double dx, double dy) {
    // Pointer travel comes from the host; a NaN would stick in the state.
    if (std::isnan(dx)) dx = 0.0;
    if (std::isnan(dy)) dy = 0.0;
    // Takes the angle on screen, which in mid-turn is not the target, so the view does not jump
    // when a drag begins. It must be read before the tween fields below are cleared; the rest of a
    // running turn is dropped.
    yaw_target = yaw() + dx / 2.0;
    yaw_elapsed = 0.0;
    yaw_duration = 0.0;
    pitch = std::clamp(pitch + dy / 2.0, 15.0, 70.0);
}

void OrbitCamera::rotate(double degrees, double duration) {
    // Read before the target changes, because a running yaw() is computed from yaw_target. A turn
    // at 40 on its way to 90 that gets another 90 goes on from 40 to 180.
    const double current = yaw();
    yaw_target += degrees;
    yaw_elapsed = 0.0;
    if (duration > 0.0) {
        yaw_from = current;
        yaw_duration = duration;
    } else {
        yaw_duration = 0.0;
    }
}

void OrbitCamera::reset_yaw(double duration) {
    const double current = yaw();
    // remainder gives the signed difference within -180..180, so the turn never exceeds half a
    // circle. From 350 with a default of 0 it yields 10 and the target becomes 360: the target
    // equals the default only up to whole turns.
    yaw_target = current + std::remainder(default_yaw - current, 360.0);
    yaw_elapsed = 0.0;
    if (duration > 0.0 && yaw_target != current) {
        yaw_from = current;
        yaw_duration = duration;
    } else {
        yaw_duration = 0.0;
    }
    // Pitch and zoom have no tween and jump at once, even when the yaw takes its time.
    pitch = default_pitch;
    zoom = 1.0;
}

void OrbitCamera::set_tilt(bool on, double duration) {
    const double target = on ? 1.0 : 0.0;
    // Without this, repeating the same request during the blend would restart its easing from the
    // current tilt. When the blend is over, the call falls through and merely settles on the
    // target.
    if (target == tilt_target && tilt_running()) return;
    const double current = tilt();
    tilt_target = target;
    tilt_elapsed = 0.0;
    if (duration > 0.0 && current != target) {
        tilt_from = current;
        // A blend reversed part way takes time in proportion to what is left, but at least a fifth
        // of the duration. With 0.5 s, going back from tilt 0.3 takes 0.15 s, and from 0.05 it
        // takes 0.1 s.
        tilt_duration = std::max(std::fabs(target - current), 0.2) * duration;
    } else {
        tilt_from = target;
        tilt_duration = 0.0;
    }
}

void OrbitCamera::zoom_by(double steps) {
    const double z = zoom * std::pow(1.15, steps);
    // A NaN would pass through clamp and stay in the state, so it is dropped and the old zoom
    // kept.
    if (!std::isnan(z)) zoom = std::clamp(z, 1.0, 4.0);
}

CameraPose OrbitCamera::pose(const SceneBounds& b, const Rect& viewport) const {
    // t weights everything below: at 0 the yaw is 0, the pitch 90 degrees, the scale 1 and the
    // centre equals the target, which makes project() return a ground point's own (x, z). A pitch
    // of 30 at t 0.5 gives 60 degrees.
    const double t = std::clamp(tilt(), 0.0, 1.0);
    const double yaw_rad = yaw() * t * kDegrees;
    const double pitch_rad = (90.0 + (pitch - 90.0) * t) * kDegrees;
    const double radius = b.radius > 0.0 ? b.radius : std::hypot(b.x1 - b.x0, b.z1 - b.z0) / 2.0;
    const double diameter = 2.0 * radius;
    const double height = std::max(b.y1 - b.y0, 0.0);
    // The fit uses the camera's own pitch, so the scale does not breathe
    // while the tilt blends.
    const double own_pitch = pitch * kDegrees;
    // Height on screen of an upright cylinder around the scene. Its width is the diameter at any
    // yaw, so turning does not change the scale. At pitch 30, height 100 and diameter 200 it is
    // about 86.6 + 100 = 186.6.
    const double extent = std::cos(own_pitch) * height + std::sin(own_pitch) * diameter;
    const double vx = viewport.x, vy = viewport.y, vw = viewport.w, vh = viewport.h;
    // Leaves 20 units free in each direction, 10 per side. The floors of 1 keep tiny viewports and
    // empty scenes from giving a zero or negative scale or a division by zero.
    const double fit = std::min(std::max(vh - 20.0, 1.0) / std::max(extent, 1.0),
                                std::max(vw - 20.0, 1.0) / std::max(diameter, 1.0)) *
                       zoom;

    CameraPose p;
    p.yaw_cos = std::cos(yaw_rad);
    p.yaw_sin = std::sin(yaw_rad);
    p.pitch_cos = std::cos(pitch_rad);
    p.pitch_sin = std::sin(pitch_rad);
    // The floor keeps the scale above 0 at every t, which unproject() needs because it divides by
    // it.
    p.scale = (std::max(fit, 0.000001) - 1.0) * t + 1.0;
    p.target_x = (b.x0 + b.x1) / 2.0;
    p.target_y = (b.y0 + b.y1) / 2.0 * t;
    p.target_z = (b.z0 + b.z1) / 2.0;
    p.centre_x = (vx + vw / 2.0 - p.target_x) * t + p.target_x;
    p.centre_y = (vy + vh / 2.0 - p.target_z) * t + p.target_z;
    // Depth is the offset from the target along a unit direction, so it cannot exceed the distance
    // to the target. The hypotenuse of radius and height range, each widened by 16, therefore
    // bounds what lies within them.
    const double r = std::hypot(radius + 16.0, std::fabs(b.y1) + std::fabs(b.y0) + 16.0);
    p.near = -r;
    p.far = r;
    return p;
}

ScreenPoint CameraPose::project(const Vec3& p) const {
    const double dx = p.x - target_x, dy = p.y - target_y, dz = p.z - target_z;
    // Yaw first, about the vertical axis through the target, then pitch in the return. rz grows
    // towards the viewer, so it moves a point down the screen and makes its depth smaller.
    const double rx = yaw_cos * dx - yaw_sin * dz;
    const double rz = yaw_cos * dz + yaw_sin * dx;
    return {centre_x + rx * scale, centre_y - (pitch_cos * dy - pitch_sin * rz) * scale,
            -(pitch_sin * dy + pitch_cos * rz)};
}

Ray CameraPose::unproject(double x, double y) const {
    const double u = (x - centre_x) / scale;
    const double w = (centre_y - y) / scale;
    // Undoes project() for depth 0: w is the distance above the screen centre, split by the pitch
    // into height and a ground offset q. In the flat view w = 10 gives no height and q = -10, so z
    // is 10 less than the target's.
    const double q = -w * pitch_sin;
    return {{target_x + yaw_cos * u + yaw_sin * q, target_y + pitch_cos * w, target_z - yaw_sin * u + yaw_cos * q},
            {-pitch_cos * yaw_sin, -pitch_sin, -yaw_cos * pitch_cos}};
}

void CameraPose::matrix(bool homogeneous_depth, float width, float height, float out[16]) const {
    const double c = yaw_cos, s = yaw_sin, cp = pitch_cos, sp = pitch_sin, k = scale;
    // Screen x, screen y and depth as linear functions of (x, y, z): the
    // rows of project() with the target folded into the constant.
    const double sx[4] = {k * c, 0.0, -k * s, centre_x - k * (c * target_x - s * target_z)};
    const double sy[4] = {k * sp * s, -k * cp, k * sp * c,
                          centre_y + k * (cp * target_y - sp * (s * target_x + c * target_z))};
    const double dp[4] = {-cp * s, -sp, -cp * c, sp * target_y + cp * (s * target_x + c * target_z)};
    const double w = width > 0.0f ? width : 1.0;
    const double h = height > 0.0f ? height : 1.0;
    // Maps near and far onto the two ends of the depth range. With near -100 and far 100, q is
    // 0.009 or 0.0045, and the ends land on -0.9 and 0.9, or on 0.05 and 0.95. An empty range
    // divides by 1 instead of 0.
    const double q = (homogeneous_depth ? 1.8 : 0.9) / (far > near ? far - near : 1.0);
    const double z0 = homogeneous_depth ? -0.9 : 0.05;
    for (int col = 0; col < 4; ++col) {
        // The constant column alone carries the shift to clip space, and the last row stays 0, 0,
        // 0, 1, so there is no perspective. Screen y runs down and clip y up: y = 0 becomes 1 and
        // y = h becomes -1.
        const double one = col == 3 ? 1.0 : 0.0;
        out[col * 4 + 0] = float(2.0 * sx[col] / w - one);
        out[col * 4 + 1] = float(one - 2.0 * sy[col] / h);
        out[col * 4 + 2] = float(q * dp[col] + (z0 - q * near) * one);
        out[col * 4 + 3] = float(one);
    }
}

PatchView patch_lighting(const CameraPose& pose, bool three_d, const Vec3* ring_centre, float width, float height,
                         float pixel_ratio) {
    PatchView v;
    const gfx::Caps* caps = gfx::getCaps();
    pose.matrix(caps == nullptr || caps->homogeneousDepth, width, height, v.matrix);
    v.three_d = three_d ? 1 : 0;
    // (-0.5, 0.8, 0.33) made unit, turned with the yaw.
    const double n = std::sqrt(0.5 * 0.5 + 0.8 * 0.8 + 0.33 * 0.33);
    const double lx = -0.5 / n, ly = 0.8 / n, lz = 0.33 / n;
    const double c = pose.yaw_cos, s = pose.yaw_sin;
    // This is the inverse of the yaw turn in project(), so the light keeps its direction relative
    // to the screen while the scene turns.
    v.light[0] = float(c * lx + s * lz);
    v.light[1] = float(ly);
    v.light[2] = float(c * lz - s * lx);
    v.ambient = 0.62f;
    // A horizontal top face gets exactly 1.
    v.diffuse = float(0.38 / ly);
    v.wall_outline = pixel_ratio;
    v.pixels_per_unit = float(pose.scale * pixel_ratio);
    v.fringe = 1.0f;
    if (ring_centre != nullptr) {
        v.ring_centre[0] = float(ring_centre->x);
        v.ring_centre[1] = float(ring_centre->z);
        v.ring_mode = 1.0f;
    } else {
        v.ring_mode = 0.0f;
    }
    return v;
}

bool ray_box_hit(const Vec3& o, const Vec3& d, const Box3& box, double& distance) {
    const double origin[3] = {o.x, o.y, o.z};
    const double dir[3] = {d.x, d.y, d.z};
    const double lo[3] = {box.min_x, box.min_y, box.min_z};
    const double hi[3] = {box.max_x, box.max_y, box.max_z};
    double entry = -kInf, exit = kInf;
    for (int axis = 0; axis < 3; ++axis) {
        // A ray parallel to this pair of faces never crosses them: it misses when it starts
        // outside them, else the axis sets no limit. This also avoids dividing by zero.
        if (std::fabs(dir[axis]) < kTiny) {
            if (origin[axis] < lo[axis] || origin[axis] > hi[axis]) return false;
            continue;
        }
        const double t1 = (lo[axis] - origin[axis]) / dir[axis];
        const double t2 = (hi[axis] - origin[axis]) / dir[axis];
        entry = std::max(entry, std::min(t1, t2));
        exit = std::min(exit, std::max(t1, t2));
        if (entry > exit) return false;
    }
    // Entry is still minus infinity when every axis was skipped, as with a zero direction.
    if (!std::isfinite(entry)) return false;
    distance = entry;
    return true;
}

bool ray_ring_sector_hit(const Vec3& o, const Vec3& d, const RingSector& s, double& distance) {
    // The smallest t wins, negative ones included: unproject() starts its rays in the plane
    // through the target, and whatever lies nearer to the viewer has a negative t.
    double best = kInf;
    const auto height_ok = [&](double y) { return y >= s.bottom - kSlack && y <= s.top + kSlack; };

    if (std::fabs(d.y) > kTiny) {
        const double t = (s.top - o.y) / d.y;
        const double x = o.x + t * d.x, z = o.z + t * d.z;
        const double r = std::hypot(x - s.cx, z - s.cz);
        if (r >= s.inner && r <= s.outer && in_window(s, x, z)) best = std::min(best, t);
    }

    const double a = d.x * d.x + d.z * d.z;
    // A vertical ray cannot cross the walls, and the quadratic would divide by zero.
    if (a >= kTiny) {
        const double fx = o.x - s.cx, fz = o.z - s.cz;
        const double b = 2.0 * (fx * d.x + fz * d.z);
        const double f2 = fx * fx + fz * fz;
        for (const double radius : {s.inner, s.outer}) {
            if (!(radius > 0.0)) continue;
            const double disc = b * b - 4.0 * a * (f2 - radius * radius);
            if (disc < 0.0) continue;
            const double root = std::sqrt(disc);
            // Both crossings are tried, since the nearer may miss the height range or the window.
            // A ray along +x from 10 before the centre meets radius 5 at t = 5 and 15.
            for (const double t : {(-b - root) / (2.0 * a), (-b + root) / (2.0 * a)}) {
                if (t >= best || !height_ok(o.y + t * d.y)) continue;
                if (in_window(s, o.x + t * d.x, o.z + t * d.z)) best = t;
            }
        }
    }

    if (s.sweep < kFullSweep) {
        for (const double phi : {s.start, s.start + s.sweep}) {
            const double ux = std::cos(phi), uz = std::sin(phi);
            // The end plane holds the vertical axis and (ux, 0, uz); its
            // normal is (-uz, 0, ux).
            const double denom = -uz * d.x + ux * d.z;
            if (std::fabs(denom) < kTiny) continue;
            const double t = -(-uz * (o.x - s.cx) + ux * (o.z - s.cz)) / denom;
            if (t >= best || !height_ok(o.y + t * d.y)) continue;
            // Signed distance from the axis along the end's direction. Crossings on the opposite
            // half of the plane come out negative and fail against an inner radius of 0 or more.
            const double along = (o.x + t * d.x - s.cx) * ux + (o.z + t * d.z - s.cz) * uz;
            if (along >= s.inner && along <= s.outer) best = t;
        }
    }

    if (!std::isfinite(best)) return false;
    distance = best;
    return true;
}

}  // namespace zt::view
