// The orbit camera of the 3-D stages: an orthographic camera that turns
// about the vertical axis (yaw), looks down at an angle (pitch), zooms, and
// blends between a flat top-down view and the tilted view.
//
// World coordinates: x to the right, y up (height), z towards the bottom of
// the flat layout. At tilt 0 a ground point (x, z) is drawn at logical
// (x, z), whatever the yaw, pitch and zoom, so a stage can fade between its
// flat layout and its 3-D model without moving anything at the start.
//
// A camera state becomes a CameraPose for the stage's bounds and viewport;
// the pose projects points, builds the map renderer's patch matrix and
// lighting, and turns screen points back into the (parallel) rays that the
// hit tests below take. Angles of the camera state are degrees, times are
// seconds; angles of a ring sector are radians.
#pragma once

#include "view/rect.h"

namespace zt::view {

struct PatchView;

struct Vec3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

struct Ray {
    Vec3 origin;
    Vec3 direction;
};

// A projected point: logical screen x, y and a depth (smaller is nearer).
struct ScreenPoint {
    double x = 0.0;
    double y = 0.0;
    double depth = 0.0;
};

// What a stage shows: the ground rectangle, the height range and, when
// above 0, a radius that replaces half the rectangle's diagonal.
struct SceneBounds {
    double x0 = 0.0;
    double z0 = 0.0;
    double x1 = 0.0;
    double z1 = 0.0;
    double y0 = 0.0;  // bottom
    double y1 = 0.0;  // top
    double radius = 0.0;
};

struct Box3 {
    double min_x = 0.0;
    double min_y = 0.0;
    double min_z = 0.0;
    double max_x = 0.0;
    double max_y = 0.0;
    double max_z = 0.0;
};

// An annular sector standing on the ground between two heights. A sweep of
// 2 pi or more is a full ring.
struct RingSector {
    double cx = 0.0;
    double cz = 0.0;
    double inner = 0.0;
    double outer = 0.0;
    double start = 0.0;  // radians, from +x towards +z
    double sweep = 0.0;
    double bottom = 0.0;
    double top = 0.0;
};

struct CameraPose {
    double yaw_cos = 1.0;
    double yaw_sin = 0.0;
    double pitch_cos = 0.0;
    double pitch_sin = 1.0;
    double scale = 1.0;  // logical pixels per world unit
    double target_x = 0.0;  // the world point at the screen centre
    double target_y = 0.0;
    double target_z = 0.0;
    double centre_x = 0.0;  // where the target lands, logical units
    double centre_y = 0.0;
    double near = -1.0;  // depth range
    double far = 1.0;

    ScreenPoint project(const Vec3& p) const;
    // The viewing ray through a screen point; its origin lies in the plane
    // through the target that faces the viewer, so a point's depth is its
    // distance along the ray from there.
    Ray unproject(double x, double y) const;
    // Column-order world-to-clip matrix. The depth range fills -0.9..0.9
    // with homogeneous (OpenGL-style) depth, else 0.05..0.95.
    void matrix(bool homogeneous_depth, float width, float height, float out[16]) const;
};

// The state of one stage's camera; the owning stage sets the first five
// fields (yaw_target = default_yaw) and leaves the tweens at zero. A tween
// runs while its duration is above 0 and its elapsed time below it.
struct OrbitCamera {
    double default_yaw = 0.0;
    double default_pitch = 0.0;
    double yaw_target = 0.0;
    double pitch = 0.0;  // degrees above the horizon; 15..70 by dragging
    double zoom = 0.0;   // 1..4 by zoom_by
    double yaw_from = 0.0;
    double yaw_elapsed = 0.0;
    double yaw_duration = 0.0;
    double tilt_from = 0.0;
    double tilt_target = 0.0;  // 0 flat, 1 three-d
    double tilt_elapsed = 0.0;
    double tilt_duration = 0.0;

    bool yaw_running() const { return yaw_duration > 0.0 && yaw_elapsed < yaw_duration; }
    bool tilt_running() const { return tilt_duration > 0.0 && tilt_elapsed < tilt_duration; }

    // Advances both tweens by dt (negative or NaN counts as 0); true while
    // either still runs.
    bool advance(double dt);
    double yaw() const;   // cubic ease-out towards yaw_target
    double tilt() const;  // cubic ease-in-out towards tilt_target
    // Turns by dx / 2 degrees at once and tilts by dy / 2 within 15..70.
    void drag(double dx, double dy);
    // Adds to the yaw target, so turns given during a turn add up.
    void rotate(double degrees, double duration);
    // The nearest way round to the default yaw, and the default pitch and
    // zoom 1.
    void reset_yaw(double duration);
    // Starts the flat/3-D tween; a running tween to the same end goes on.
    void set_tilt(bool on, double duration);
    void zoom_by(double steps);  // zoom x 1.15^steps within 1..4

    CameraPose pose(const SceneBounds& bounds, const Rect& viewport) const;
};

// The map renderer's patch view of a pose: its matrix for the running
// device's depth convention, a light turned with the yaw, and with a ring
// centre the ring-sector mode around (centre x, centre z).
PatchView patch_lighting(const CameraPose& pose, bool three_d, const Vec3* ring_centre, float width, float height,
                         float pixel_ratio);

// Slab test. The distance is the entry point's, negative when the origin
// lies inside or the box behind it; `distance` is written only on a hit.
bool ray_box_hit(const Vec3& origin, const Vec3& direction, const Box3& box, double& distance);
// The nearest of the top face, the two walls and, for a partial ring, the
// two end planes; the bottom face is never hit. `distance` is written only
// on a hit.
bool ray_ring_sector_hit(const Vec3& origin, const Vec3& direction, const RingSector& sector, double& distance);

}  // namespace zt::view
